#pragma once

#include <QApplication>

// The application object. Its class name is also the outermost step of the
// session file's element path, so it is named to match that file.
class TApplication final : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TApplication)

public:
    TApplication(int& argc, char** argv);

    static TApplication* instance() { return static_cast<TApplication*>(QCoreApplication::instance()); }

    // Keeps the main window from being shown when Run() starts.
    void setShowMainForm(bool show) { m_showMainForm = show; }
    bool showMainForm() const { return m_showMainForm; }
    // Asks the event loop to end as soon as it starts.
    void Terminate() { m_terminated = true; }
    bool terminated() const { return m_terminated; }

    // Shows the main window (unless told not to) and processes events until
    // the application ends.
    int Run(QWidget& mainForm);

private:
    bool m_showMainForm = true;
    bool m_terminated = false;
};
