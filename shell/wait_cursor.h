// Holds the wait cursor for the lifetime of the object. Qt's override cursor
// is counted: each guard adds one level and takes it off again, and the
// previous cursor returns when the last level is gone, on every way out of
// the guarded scope.
#pragma once

#include <QApplication>
#include <QCursor>

namespace tollvik {

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace tollvik
