// The update's physical limit: Keccak-512, the slowest single stage of installing a build, over
// every byte that the launcher must digest (each served stream and each expanded file), in one
// process with the launcher's own digest function. Reads the paths, one a line, from the file
// named by its argument; exits 1 when a file cannot be read.
#include "download/kaupdateformat.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QFile list(arguments.value(1));
    if (arguments.size() != 2 || !list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream(stderr) << "usage: digest-floor <file listing the paths to digest>\n";
        return 2;
    }
    QTextStream paths(&list);
    QString path;
    while (paths.readLineInto(&path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || updateDigest(&file).isEmpty()) {
            QTextStream(stderr) << "digest-floor: cannot read " << path << '\n';
            return 1;
        }
    }
    return 0;
}
