#pragma once
// A loopback port for another program to listen on (a proxy, nginx, the
// service run.sh starts): below the range the kernel gives out for port 0
// and outgoing connections, so that no other socket takes it between this
// look and the program's bind, and free now. 0 when none was found.
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

inline quint16 freePortForAnotherProgram()
{
    for (int tries = 0; tries < 100; ++tries) {
        const auto port = quint16(20000 + QRandomGenerator::global()->bounded(12000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}
