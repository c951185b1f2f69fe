#pragma once

#include "main_loop.h"

namespace quillon {

// The main loop on Qt's event loop; create it on the thread that runs QCoreApplication::exec.
class QtMainLoop : public MainLoop {
public:
    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;
    std::unique_ptr<RepeatingTimer> repeat(double intervalSeconds, std::function<void()> work) override;
};

}  // namespace quillon
