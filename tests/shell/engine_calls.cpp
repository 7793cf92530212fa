// The shell's calls into the engine that run it, seen on their way: the test
// binary is linked with --wrap for each (tests/shell/CMakeLists.txt), so that
// every call is noted in steps() with the state of the wait cursor and then made.
#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QStringList>

#include "engine.h"
#include "support.h"

namespace {

QString held() {
    const QCursor* c = QApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor ? QStringLiteral(" [wait]") : QString();
}

QString nameOf(const char* path) { return QFileInfo(QFile::decodeName(path)).fileName(); }

}  // namespace

extern "C" {

// tollvik::setVideoDisabled(int) and tollvik::demuxFile(const char*, const char*).
void __real__ZN7tollvik16setVideoDisabledEi(int disabled);
int __real__ZN7tollvik9demuxFileEPKcS1_(const char* inputPath, const char* outputBaseName);
// tollvik::demuxFiles(const char* const*, int, const char*) and
// tollvik::runDemuxJob(const DemuxJob&, DemuxOutcome&).
int __real__ZN7tollvik10demuxFilesEPKPKciS1_(const char* const* inputPaths, int count,
                                             const char* outputBaseName);
int __real__ZN7tollvik11runDemuxJobERKNS_8DemuxJobERNS_12DemuxOutcomeE(const tollvik::DemuxJob& job,
                                                                       tollvik::DemuxOutcome& outcome);

void __wrap__ZN7tollvik16setVideoDisabledEi(int disabled) {
    shelltest::steps() << QStringLiteral("setVideoDisabled(%1)%2").arg(disabled).arg(held());
    __real__ZN7tollvik16setVideoDisabledEi(disabled);
}

int __wrap__ZN7tollvik9demuxFileEPKcS1_(const char* inputPath, const char* outputBaseName) {
    shelltest::steps() << QStringLiteral("demuxFile(%1, %2)%3")
                              .arg(nameOf(inputPath), QFile::decodeName(outputBaseName), held());
    return __real__ZN7tollvik9demuxFileEPKcS1_(inputPath, outputBaseName);
}

int __wrap__ZN7tollvik10demuxFilesEPKPKciS1_(const char* const* inputPaths, int count,
                                             const char* outputBaseName) {
    QStringList names;
    for (int i = 0; i < count; ++i) names << nameOf(inputPaths[i]);
    shelltest::steps() << QStringLiteral("demuxFiles(%1, %2)%3")
                              .arg(names.join(u' '), QFile::decodeName(outputBaseName), held());
    return __real__ZN7tollvik10demuxFilesEPKPKciS1_(inputPaths, count, outputBaseName);
}

int __wrap__ZN7tollvik11runDemuxJobERKNS_8DemuxJobERNS_12DemuxOutcomeE(const tollvik::DemuxJob& job,
                                                                       tollvik::DemuxOutcome& outcome) {
    QStringList names;
    for (const std::string& input : job.inputs) names << nameOf(input.c_str());
    QStringList options;
    if (job.programTables) options << QStringLiteral("tables");
    if (job.videoDisabled) options << QStringLiteral("no video");
    if (job.disc != nullptr) options << QStringLiteral("title %1").arg(job.title);
    shelltest::steps() << QStringLiteral("runDemuxJob(%1, %2%3)%4")
                              .arg(names.join(u' '), QString::fromStdString(job.baseName),
                                   options.isEmpty() ? QString() : QStringLiteral(", ") + options.join(u", "),
                                   held());
    return __real__ZN7tollvik11runDemuxJobERKNS_8DemuxJobERNS_12DemuxOutcomeE(job, outcome);
}

}  // extern "C"
