// Constructs the application object and returns: what an empty Qt Widgets program takes to
// start and exit, against which the launcher's start that only launches the browser (which
// builds no GUI) is measured. Built with the launcher's compile settings.
#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    return 0;
}
