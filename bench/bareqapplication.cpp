// Constructs the application object and returns: the floor below which no Qt Widgets program
// such as the launcher can start and exit. Built with the launcher's compile settings.
#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    return 0;
}
