#pragma once

class QSharedMemory;
class QString;

// The single-instance segment through which the launchers of one user see each other (the
// platform half: singleinstance_unix.cpp, singleinstance_win.cpp).
//
// Gives segment the key under which this user's launchers meet and creates it, size bytes.
// Afterwards segment->error() is QSharedMemory::AlreadyExists when another launcher of this
// user runs, and only then: a segment left behind by a launcher that was killed is released
// and the segment made anew, and one that another user made never counts.
void createSingleInstanceSegment(QSharedMemory *segment, const QString &key, int size);
