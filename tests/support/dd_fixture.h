// A throw-away installation whose data dictionary is read from fixture dumps,
// set up once for a whole test program: the user works in package account
// "std" with language '2', lib/fd6.2.std points at the root's dd folder, the
// dumps are written there and the local dictionary is read from them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "lib/qpd/qpd.h"
#include "tests/support/vse_root.h"

namespace vse_test {

// A field name as the combined-field and index lines of a dump spell it:
// padded to 17.
inline std::string name17(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

class LocalDictionary : public ::testing::Environment {
public:
    // Paths below the root ("dd/dtp.pd/dtp.pd", "dd/dtpdom/dtpdom000") with
    // their texts; made when the environment is set up.
    using Files = std::vector<std::pair<std::string, std::string>>;

    // after: what the program registers once the dictionary is read.
    explicit LocalDictionary(std::function<Files()> files, std::function<void()> after = {})
        : files_(std::move(files)), after_(std::move(after))
    {
    }

    void SetUp() override
    {
        root_ = std::make_unique<VseRoot>();
        set_vse(root_->root().c_str());
        std::strcpy(user_info.pacc, "std");
        user_info.language = '2';
        root_->write("lib/fd6.2.std", "*:" + root_->root() + "/dd\n");
        for (const auto &[path, text] : files_()) root_->write(path, text);
        init_local_dd();
        if (after_) after_();
    }
    void TearDown() override { root_.reset(); }

    VseRoot &root() { return *root_; }

private:
    std::function<Files()> files_;
    std::function<void()> after_;
    std::unique_ptr<VseRoot> root_;
};

// Registers the installation for the whole program.
inline LocalDictionary *add_local_dictionary(std::function<LocalDictionary::Files()> files,
                                             std::function<void()> after = {})
{
    auto *env = new LocalDictionary(std::move(files), std::move(after));
    ::testing::AddGlobalTestEnvironment(env);
    return env;
}

}  // namespace vse_test
