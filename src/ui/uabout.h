#pragma once

#include <QDialog>
#include <QScopedPointer>

namespace Ui {
class Tfmabout;
}

// The About window: created hidden at start-up and shown modally on request.
class Tfmabout final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tfmabout)

public:
    explicit Tfmabout(QWidget* parent = nullptr);
    ~Tfmabout() override;

private:
    QScopedPointer<Ui::Tfmabout> m_ui;
};

// The one About window of the run, set at start-up.
extern Tfmabout* fmabout;
