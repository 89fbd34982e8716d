#include "support/test_environment.h"

#include "support/temp_dir.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace testsupport {
namespace {

class PrivateHome : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        home_ = std::make_unique<TempDir>("brisquel-home");
        setenv("HOME", home_->str().c_str(), 1);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        home_.reset();
        if (!original_.empty()) setenv("HOME", original_.c_str(), 1);
    }
    std::string original_ = std::getenv("HOME") ? std::getenv("HOME") : "";

private:
    std::unique_ptr<TempDir> home_;
};

}  // namespace

void InitTestProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    const char* loc = std::setlocale(LC_CTYPE, "");
    if (!loc || (!std::strstr(loc, "UTF-8") && !std::strstr(loc, "utf8")))
        std::setlocale(LC_CTYPE, "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
}

void InstallPrivateHomePerTest(::testing::TestEventListeners& listeners) {
    listeners.Append(new PrivateHome);
}

}  // namespace testsupport
