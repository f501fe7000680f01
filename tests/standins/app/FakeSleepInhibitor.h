#pragma once

#include "platform/inhibit/SleepInhibitor.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::test {

/// What the app asked of its inhibitor, and what the inhibitor answers.
struct InhibitorRecord {
    /// Every want() of something to keep awake for: why, and whether the display too.
    std::vector<std::pair<std::string, bool>> holds;
    /// Every want() of nothing after something.
    int releases = 0;
    /// Why sleep is not prevented once the inhibitor has answered; nothing when it holds.
    std::optional<std::string> refusal;
    bool held = false;
    bool wanted = false;
    /// How often the inhibitor has answered a want() (held or refused).
    int answers = 0;
    /// The refusal is logind's policy saying no to this user.
    bool refusedByPolicy = false;
    /// It never answers, as a bus peer that hangs.
    bool silent = false;
    /// A want() has not had its answer yet.
    bool answering = false;
    std::function<void()> changed;
};

/// A sleep inhibitor that records what it is asked and, a turn of the loop later as the
/// system's does, holds, refuses or loses as the test says.
class FakeSleepInhibitor : public SleepInhibitor {
public:
    FakeSleepInhibitor(asio::io_context& context, InhibitorRecord& record)
        : context_(context), record_(record) {}
    void want(const std::optional<KeepAwake>& wanted) override {
        if (!wanted) {
            if (record_.wanted) {
                ++record_.releases;
            }
            record_.wanted = false;
            record_.held = false;
            record_.answering = false;
            return;
        }
        record_.wanted = true;
        record_.holds.emplace_back(wanted->why, wanted->keepDisplayOn);
        if (record_.silent) {
            record_.answering = true;
            return;
        }
        record_.answering = true;
        asio::post(context_, [this] {
            if (!record_.wanted) {
                return;
            }
            record_.answering = false;
            ++record_.answers;
            const bool held = !record_.refusal;
            record_.held = held;
            // Told every time, as the system's inhibitor tells that it has answered.
            record_.changed();
        });
    }
    bool preventingSleep() const override { return record_.held; }
    std::string pauseReason() const override {
        return record_.held ? "" : record_.refusal.value_or("being taken");
    }
    bool settled() const override { return !record_.answering; }
    bool sleepLockRefused() const override {
        return !record_.held && record_.refusal && record_.refusedByPolicy;
    }

    /// The factory that the app takes, making inhibitors that report to `record`.
    static auto factoryFor(InhibitorRecord& record) {
        return [&record](asio::io_context& loop, std::function<void()> changed) {
            record.changed = std::move(changed);
            return std::make_unique<FakeSleepInhibitor>(loop, record);
        };
    }

private:
    asio::io_context& context_;
    InhibitorRecord& record_;
};

} // namespace orvanta::test
