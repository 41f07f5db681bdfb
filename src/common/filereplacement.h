#pragma once

class QByteArray;
class QString;

// Puts a copy of the source at the target: the bytes go to a temporary file beside the
// target, are flushed to the disk, and the file then takes the target's place in one rename.
// The target is therefore never seen half-written, also when the process or the system ends
// mid-copy, and a failed copy leaves the old target as it was. An existing target is replaced
// even when it is read-only, wherever removing it and copying anew would succeed. The copy
// gets the source's permissions (an executable stays executable). Any thread. False, with a
// reason in errorString, when anything failed.
bool replaceFileWithCopy(const QString &source, const QString &target, QString *errorString);

// Puts the source at the target and removes the source: the source's data are flushed to the
// disk first, then it is renamed in one step where both lie on one file system, else copied as
// replaceFileWithCopy() copies and then removed. Either way the target is never seen
// half-written, nor with content that a power cut could still take back. The source keeps its
// permissions. Any thread. False, with a reason in errorString, when the target could not be
// put in place; the source then stays where it was, so that a verified file is not lost.
bool moveFileOver(const QString &source, const QString &target, QString *errorString);

// The name pattern (a QTemporaryFile template) of the temporary file that a copy writes beside
// target. A process that ends mid-copy leaves one behind; its name never reads as a version or a
// product file.
QString copyTemplate(const QString &target);

// Which file an open descriptor (QFileDevice::handle()) or a path stands for: the file system and
// the file's number there, the same for both as long as the name leads to that file; empty when
// it cannot be told. A path that is a symbolic link is not followed.
QByteArray fileIdentity(int descriptor);
QByteArray fileIdentity(const QString &path);

// Whether fileName (a name without folder) is that of such a temporary file; whoever lists a
// folder may remove it.
bool isCopyLeftover(const QString &fileName);
