#pragma once

#include <QString>

// Where one file of an update comes from, where it is assembled and where it goes.
struct KaDownloadPlan
{
    // Where the owner puts the file downloader in its pending list.
    enum Placement { Front, Back };

    // Server path without the "_z" and part endings, beginning with "/".
    QString serverPath;
    // Where the uncompressed file is assembled or expanded.
    QString stagingPath;
    QString destinationPath;
    // Digest of the final file, 128 lowercase hexadecimal digits.
    QString hash;
    // Digest of the compressed stream as served; empty when the file is served uncompressed.
    QString compressedHash;
    // Number of parts of the served stream; 0 means one unsplit stream.
    int count = 0;
    Placement placement = Front;
};
