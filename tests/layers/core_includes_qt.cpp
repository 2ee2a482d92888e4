// Must not compile: the core is plain C++ without Qt.
#include <QObject>
