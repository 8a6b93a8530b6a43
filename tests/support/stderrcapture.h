#pragma once
// Standard error, into a file, while it lives: what a service says there,
// for a test to read.
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

struct StderrCapture {
    QTemporaryFile file;
    int saved = -1;
    StderrCapture()
    {
        file.open();
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(file.handle(), 2);
    }
    QString text()
    {
        std::fflush(stderr);
        file.seek(0);
        return QString::fromUtf8(file.readAll());
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
    }
};
