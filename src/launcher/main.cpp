#include "common/kosettings.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

namespace {

const QLatin1String namePrefix("Vanto");
// Empty in this product; other editions of the browser carry a suffix such as "2".
const QLatin1String nameSuffix("");

// Every non-English system gets the simplified-Chinese texts; a catalogue that cannot be
// loaded leaves the program in English.
bool loadTranslation(QTranslator &translator)
{
    QString tag;
    if (QLocale::system().language() != QLocale::English)
        tag = QStringLiteral("zh-cn");
    if (tag.isEmpty())
        return false;
    return translator.load(QStringLiteral(":/translations/launcher-%1.qm").arg(tag));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    // The translator must be in place before the display name is translated.
    QTranslator translator;
    if (loadTranslation(translator))
        QCoreApplication::installTranslator(&translator);

    KoSettings *settings = KoSettings::instance();
    settings->init(namePrefix, nameSuffix);
    // The application name must be set before anything asks KoPath for a directory.
    QCoreApplication::setApplicationName(namePrefix + nameSuffix);
    settings->setDisplayName(QObject::tr("Vanto") + nameSuffix);

    return 0;
}
