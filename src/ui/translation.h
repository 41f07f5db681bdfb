#pragma once

class QString;
class QTranslator;

// The program's only catalogue is zh-cn, compiled in as ":/translations/launcher-zh-cn.qm";
// every text is translated in the context "QObject". Main thread.

// Loads the zh-cn catalogue into translator when the system language is not English.
// False when the system is English or the catalogue cannot be loaded.
bool loadTranslation(QTranslator &translator);

// The status text shown when a download reported success but left no complete version:
// "Download failed!!", a line break and a link to the launcher executable on the manual
// download page, translated, with the application name and the settings' launcher
// executable and display name filled in.
QString failureTextWithDownloadLink();
