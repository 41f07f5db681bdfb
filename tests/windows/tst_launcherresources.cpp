// What Windows reads from Vanto-Launcher.exe without running it: the version resource that
// Explorer's properties show, the icon, and the manifest that decides how it is started.

#include <QFileInfo>
#include <QtTest>

#include <algorithm>
#include <vector>

#include <windows.h>

namespace {

const QString program = QStringLiteral(VANTO_LAUNCHER_PROGRAM);

} // namespace

class tst_LauncherResources : public QObject
{
    Q_OBJECT

private slots:
    void versionNumbers();
    void versionTexts_data();
    void versionTexts();
    void icon();
    void iconSizes();
    void manifest_data();
    void manifest();

private:
    std::vector<char> versionInfo() const;
};

std::vector<char> tst_LauncherResources::versionInfo() const
{
    const std::wstring path = QFileInfo(program).absoluteFilePath().toStdWString();
    std::vector<char> info(GetFileVersionInfoSizeW(path.c_str(), nullptr));
    if (!info.empty() && !GetFileVersionInfoW(path.c_str(), 0, DWORD(info.size()), info.data()))
        info.clear();
    return info;
}

void tst_LauncherResources::versionNumbers()
{
    std::vector<char> info = versionInfo();
    QVERIFY(!info.empty());
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT size = 0;
    QVERIFY(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &size));
    QCOMPARE(fixed->dwSignature, DWORD(0xFEEF04BD));
    const auto text = [](DWORD high, DWORD low) {
        return QStringLiteral("%1.%2.%3.%4").arg(HIWORD(high)).arg(LOWORD(high)).arg(HIWORD(low)).arg(LOWORD(low));
    };
    QCOMPARE(text(fixed->dwFileVersionMS, fixed->dwFileVersionLS), QStringLiteral(VANTO_LAUNCHER_VERSION));
    QCOMPARE(text(fixed->dwProductVersionMS, fixed->dwProductVersionLS), QStringLiteral(VANTO_LAUNCHER_VERSION));
    QCOMPARE(fixed->dwFileType, DWORD(VFT_APP));
}

void tst_LauncherResources::versionTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("file version") << "FileVersion" << VANTO_LAUNCHER_VERSION;
    QTest::newRow("product version") << "ProductVersion" << VANTO_LAUNCHER_VERSION;
    QTest::newRow("product name") << "ProductName" << "Vanto";
    QTest::newRow("description") << "FileDescription" << "Vanto Launcher";
    QTest::newRow("original file name") << "OriginalFilename" << "Vanto-Launcher.exe";
}

void tst_LauncherResources::versionTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);

    std::vector<char> info = versionInfo();
    QVERIFY(!info.empty());
    // US English, Unicode: the one language the resource declares.
    const std::wstring query = QStringLiteral("\\StringFileInfo\\040904B0\\%1").arg(name).toStdWString();
    wchar_t *value = nullptr;
    UINT length = 0;
    QVERIFY(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void **>(&value), &length));
    QCOMPARE(QString::fromWCharArray(value), expected);
}

void tst_LauncherResources::icon()
{
    // Explorer and the task bar show the program's first icon group.
    const std::wstring path = QFileInfo(program).absoluteFilePath().toStdWString();
    QCOMPARE(ExtractIconExW(path.c_str(), -1, nullptr, nullptr, 0), 1u);
    HICON large = nullptr;
    QCOMPARE(ExtractIconExW(path.c_str(), 0, &large, nullptr, 1), 1u);
    QVERIFY(large);
    ICONINFO iconInfo = {};
    QVERIFY(GetIconInfo(large, &iconInfo));
    BITMAP bitmap = {};
    QVERIFY(GetObjectW(iconInfo.hbmColor, sizeof bitmap, &bitmap));
    QCOMPARE(bitmap.bmWidth, 32);
    DeleteObject(iconInfo.hbmColor);
    DeleteObject(iconInfo.hbmMask);
    DestroyIcon(large);
}

// The program icon holds an image for every size that Windows shows it at, from the 16 pixels of
// a small list at 100 % to the 256 of a large view, so it stays sharp on scaled screens.
void tst_LauncherResources::iconSizes()
{
    const std::wstring path = QFileInfo(program).absoluteFilePath().toStdWString();
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    QVERIFY(module);
    const auto unload = qScopeGuard([module] { FreeLibrary(module); });
    // The program's one icon group, IDI_ICON1 of launcher.rc (type 14 is RT_GROUP_ICON, named
    // here in its wide form): its directory lists the images.
    const HRSRC found = FindResourceW(module, L"IDI_ICON1", MAKEINTRESOURCEW(14));
    QVERIFY(found);
    const auto *directory = static_cast<const BYTE *>(LockResource(LoadResource(module, found)));
    QVERIFY(directory);
    // The group directory: three 16-bit fields, the image count last, then 14-byte entries
    // whose first byte is the width (0 for 256).
    const int count = reinterpret_cast<const WORD *>(directory)[2];
    QList<int> widths;
    for (int i = 0; i < count; ++i) {
        const int width = directory[6 + 14 * i];
        widths << (width == 0 ? 256 : width);
    }
    std::sort(widths.begin(), widths.end());
    QCOMPARE(widths, (QList<int>{16, 24, 32, 48, 64, 256}));
}

void tst_LauncherResources::manifest_data()
{
    QTest::addColumn<QString>("part");

    // Never elevated: the launcher works in the user's own folders and registry.
    QTest::newRow("as invoker") << R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)";
    QTest::newRow("Windows 7") << "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}";
    QTest::newRow("Windows 8.1") << "{1f676c76-80e1-4239-95bb-83d0f6d0da78}";
    QTest::newRow("Windows 10 and 11") << "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}";
}

void tst_LauncherResources::manifest()
{
    QFETCH(QString, part);

    const std::wstring path = QFileInfo(program).absoluteFilePath().toStdWString();
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    QVERIFY(module);
    // The manifest that Windows applies when it starts the program: resource 1 of type 24.
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    QVERIFY(resource);
    const QByteArray text(static_cast<const char *>(LockResource(LoadResource(module, resource))),
                          int(SizeofResource(module, resource)));
    FreeLibrary(module);
    QVERIFY2(text.contains(part.toUtf8()), text.constData());
}

QTEST_GUILESS_MAIN(tst_LauncherResources)
#include "tst_launcherresources.moc"
