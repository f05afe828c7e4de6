#include "service/network.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// libcurl set up once for the whole test program, as main does for the program.
class NetworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override { scope_ = std::make_unique<sorafuda::NetworkScope>(); }
    void TearDown() override { scope_.reset(); }

private:
    std::unique_ptr<sorafuda::NetworkScope> scope_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

}  // namespace
