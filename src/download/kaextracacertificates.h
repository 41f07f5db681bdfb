#pragma once

class QByteArray;

// The PEM text of the certificate authorities trusted besides the system store, fixed when
// the launcher is built; empty for a build that trusts the system store alone.
QByteArray extraCaCertificatesPem();
