#pragma once
// The demo service for a test: the simulated markets, stepped by the test
// when it wants them to move, inside the service that serves them.
#include "gateway/service/partsettings.h"
#include "gateway/service/service.h"
#include "gateway/sources/demosource.h"

#include <memory>

struct DemoService {
    std::unique_ptr<Gateway::Service> service;
    Gateway::DemoSource *source = nullptr;
    quint16 port = 0;

    // Listening on a free port of 127.0.0.1 (or the options' address), not started.
    explicit DemoService(Gateway::Options options, Gateway::FrontLimits limits = {},
                         std::optional<Gateway::OwnerKey> key = std::nullopt)
    {
        options.demo = true;
        options.port = 0;
        auto demo = std::make_unique<Gateway::DemoSource>(Gateway::demoSourceSettings(options));
        source = demo.get();
        service = std::make_unique<Gateway::Service>(std::move(demo), options, std::move(key), limits);
        port = service->listen();
    }
    ~DemoService()
    {
        if (started)
            service->stop();
    }
    void start()
    {
        service->start();
        started = true;
    }
    bool started = false;
};
