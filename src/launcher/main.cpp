#include "common/kosettings.h"
#include "ui/translation.h"
#include "ui/uiresources.h"

#include <QApplication>
#include <QTranslator>

namespace {

const QLatin1String namePrefix("Vanto");
// Empty in this product; other editions of the browser carry a suffix such as "2".
const QLatin1String nameSuffix("");

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    initUiResources();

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
