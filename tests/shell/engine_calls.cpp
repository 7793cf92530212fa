// The shell's two calls into the engine, seen on their way: the test binary
// is linked with --wrap for both (tests/shell/CMakeLists.txt), so that every
// call is noted in steps() with the state of the wait cursor and then made.
#include <QApplication>
#include <QCursor>
#include <QFileInfo>

#include "support.h"

namespace {

QString held() {
    const QCursor* c = QApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor ? QStringLiteral(" [wait]") : QString();
}

}  // namespace

extern "C" {

// tollvik::setVideoDisabled(int) and tollvik::demuxFile(const char*, const char*).
void __real__ZN7tollvik16setVideoDisabledEi(int disabled);
int __real__ZN7tollvik9demuxFileEPKcS1_(const char* inputPath, const char* outputBaseName);

void __wrap__ZN7tollvik16setVideoDisabledEi(int disabled) {
    shelltest::steps() << QStringLiteral("setVideoDisabled(%1)%2").arg(disabled).arg(held());
    __real__ZN7tollvik16setVideoDisabledEi(disabled);
}

int __wrap__ZN7tollvik9demuxFileEPKcS1_(const char* inputPath, const char* outputBaseName) {
    shelltest::steps() << QStringLiteral("demuxFile(%1, %2)%3")
                              .arg(QFileInfo(QFile::decodeName(inputPath)).fileName(),
                                   QFile::decodeName(outputBaseName), held());
    return __real__ZN7tollvik9demuxFileEPKcS1_(inputPath, outputBaseName);
}

}  // extern "C"
