#pragma once

#include <QtGlobal>

class QIODevice;

// Writes the size bytes at data to device, all of them; false when the device took fewer.
// Qt reports no error when the system takes only part of a write, as it does when the disk
// fills up midway; the rest is then offered once more, so that the system says why it takes
// nothing, and device->errorString() holds that reason.
bool writeWhole(QIODevice *device, const char *data, qint64 size);
