#pragma once

class QString;

// Puts a copy of the source at the target: the bytes go to a temporary file beside the
// target, which then takes the target's place in one rename. The target is therefore never
// seen half-written, also when the process ends mid-copy, and a failed copy leaves the old
// target as it was. An existing target is replaced even when it is read-only, wherever
// removing it and copying anew would succeed. The copy gets the source's permissions (an
// executable stays executable). Any thread. False, with a reason in errorString, when
// anything failed.
bool replaceFileWithCopy(const QString &source, const QString &target, QString *errorString);

// Puts the source at the target and removes the source: renamed in one step where both lie on
// one file system, else copied as replaceFileWithCopy() copies and then removed. Either way the
// target is never seen half-written. The source keeps its permissions. Any thread. False, with
// a reason in errorString, when the target could not be put in place; the source is then
// removed all the same.
bool moveFileOver(const QString &source, const QString &target, QString *errorString);
