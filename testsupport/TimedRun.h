#pragma once

#include <QString>
#include <QStringList>

namespace molvik::test {

// Runs a program alone, standard input from a file, standard output read to
// its end and standard error discarded; its wall time in seconds, NaN when
// it could not start.
double timedRun(const QString& program, const QStringList& arguments, const QString& inputFile);

} // namespace molvik::test
