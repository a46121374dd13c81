// What one page document may hold in the application, on the headless backend: each flood ends at
// its limit with a failure that names it, the page keeps everything else it holds, and another
// page is not touched.

#include "core/page_budget.h"

#include <gtest/gtest.h>
#include <png.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/headless.h"
#include "support/page_calls.h"

namespace ts = testing_support;
namespace fd = fw::detail;
using nlohmann::json;

namespace {

json call(const std::string& page, const std::string& cmd, json args) {
    return ts::call_page({.cmd = cmd, .args = std::move(args), .page_id = page});
}

std::string outcome(const json& reply) {
    if (!reply.is_object()) return "no reply";
    if (reply["ok"].get<bool>()) return "ok";
    return reply["error"]["kind"].get<std::string>() + ": " +
           reply["error"]["message"].get<std::string>();
}

json channel(std::uint64_t id) { return {{"__channel__", id}}; }

json listen(const std::string& page, std::uint64_t id, const std::string& event = "flood") {
    return call(page, "plugin:event|listen", {{"event", event}, {"handler", channel(id)}});
}

json tiny_image(const std::string& page) {
    return call(page, "plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
}

json fetch(const std::string& page, std::uint64_t id) {
    return call(page, "plugin:__channel|fetch", {{"channel", id}})["value"];
}

// A PNG of a side of `side` pixels, all transparent: small as bytes, large as pixels.
json blank_png(std::uint32_t side) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = side;
    image.height = side;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4, 0);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr))
        return nullptr;
    bytes.resize(size);
    return bytes;
}

// Makes calls until one fails or `most` have passed; answers how many passed and the failure.
struct Flooded {
    std::size_t passed = 0;
    std::string failure;
};
Flooded flood(std::size_t most, const std::function<json(std::size_t)>& next) {
    Flooded out;
    for (; out.passed < most; ++out.passed) {
        auto o = outcome(next(out.passed));
        if (o != "ok") {
            out.failure = o;
            break;
        }
    }
    return out;
}

TEST(PageBudget, EachFloodEndsAtItsLimitAndTouchesNothingElse) {
    struct Case {
        std::string name;
        std::size_t limit;  // calls that pass
        std::function<json(const std::string& page, std::size_t n)> call;
        std::string failure;
        std::string same;  // the check below that the flood itself has used up
    };
    const auto png = blank_png(4096);  // 64 MiB of pixels
    ASSERT_FALSE(png.is_null());
    const std::vector<Case> cases = {
        {"channels", fd::kMaxPageChannels,
         [](const std::string& page, std::size_t n) { return listen(page, 1 + n); },
         "failed: the page has reached its limit of 10000 open channels", "listen"},
        {"listeners", fd::kMaxPageListeners,
         [](const std::string& page, std::size_t) { return listen(page, 1); },
         "failed: the page has reached its limit of 10000 listeners", "listen"},
        {"resources", fd::kMaxPageResources,
         [](const std::string& page, std::size_t) { return tiny_image(page); },
         "failed: the page has reached its limit of 50000 resources", "image"},
        {"resource bytes", fd::kMaxPageResourceBytes / (std::size_t{64} << 20),
         [&png](const std::string& page, std::size_t) {
             return call(page, "plugin:image|from_bytes", {{"bytes", png}});
         },
         "failed: the page's resources would hold more than its limit of 256 MiB", "image"},
    };
    ts::ShellOptions options;
    options.timeout = std::chrono::minutes(5);
    options.driver = [&cases] {
        ts::wait_main_shown();
        // A listener of another page, there all along.
        listen("other", 1, "ping");
        for (const auto& c : cases) {
            const std::string page = "flood-" + c.name;
            auto f = flood(c.limit + 1, [&](std::size_t n) { return c.call(page, n); });
            // Whatever the page flooded, it can still do the other things a page does, and so can
            // the other page.
            json after = {
                {"passed", f.passed},
                {"failure", f.failure},
                {"image", outcome(tiny_image(page))},
                {"listen", outcome(listen(page, 50000))},
                {"other image", outcome(tiny_image("other"))},
                {"other listen", outcome(listen("other", 2 + f.passed))},
                {"other flood", outcome(c.call("other", 0))},
            };
            call(page, "plugin:event|emit", {{"event", "ping"}, {"payload", c.name}});
            after["other heard"] = fetch("other", 1)["values"];
            // Its budget goes with the page.
            fw::headless::end_page(page);
            after["again"] = outcome(c.call(page, 0));
            ts::driver_note(after.dump());
        }
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto note = json::parse(notes[i]);
        EXPECT_EQ(note["passed"], cases[i].limit);
        EXPECT_EQ(note["failure"], cases[i].failure);
        for (const char* k : {"image", "listen", "other image", "other listen", "other flood"}) {
            if (k == cases[i].same) continue;
            EXPECT_EQ(note[k], "ok") << k;
        }
        EXPECT_EQ(note["other heard"].size(), 1u);
        EXPECT_EQ(note["again"], "ok");
    }
}

TEST(PageBudget, ClosingAResourceGivesItsShareBack) {
    ts::ShellOptions options;
    options.timeout = std::chrono::minutes(2);
    options.driver = [] {
        ts::wait_main_shown();
        auto first = tiny_image("page-1")["value"];
        auto f = flood(fd::kMaxPageResources, [](std::size_t) { return tiny_image("page-1"); });
        ts::driver_note(json{{"passed", f.passed + 1}}.dump());
        ts::driver_note(f.failure);
        call("page-1", "plugin:resources|close", {{"rid", first}});
        ts::driver_note(outcome(tiny_image("page-1")));
        ts::driver_note(outcome(tiny_image("page-1")));
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), 4u) << run.stderr_text;
    EXPECT_EQ(json::parse(notes[0])["passed"], fd::kMaxPageResources);
    EXPECT_EQ(notes[1], "failed: the page has reached its limit of 50000 resources");
    EXPECT_EQ(notes[2], "ok");
    EXPECT_EQ(notes[3], "failed: the page has reached its limit of 50000 resources");
}

// Values the page never fetches: past the page's share the channel that went over is closed and
// its values dropped, with a warning; the page's other channels keep theirs, and a page that
// fetches what it is sent is not touched.
TEST(PageBudget, QueuedValuesPastThePageLimitCloseTheChannelThatWentOver) {
    constexpr std::uint64_t kChannels = 8;
    ts::ShellOptions options;
    options.timeout = std::chrono::minutes(5);
    options.driver = [] {
        ts::wait_main_shown();
        for (std::uint64_t id = 1; id <= kChannels; ++id) listen("page-1", id);
        listen("reader", 1);
        const std::string payload(1u << 20, 'x');
        // A channel's own limit is 64 MiB, so the page's limit is what these reach first.
        std::size_t emits = 0;
        // Somewhat past the page's limit, not so far that a channel reaches its own.
        for (; emits < fd::kMaxPageQueuedBytes / (kChannels << 20) + kChannels; ++emits) {
            call("page-1", "plugin:event|emit", {{"event", "flood"}, {"payload", payload}});
            auto got = fetch("reader", 1)["values"];
            if (got.size() != 1) ts::driver_note("reader lost " + std::to_string(emits));
        }
        json out = json::array();
        for (std::uint64_t id = 1; id <= kChannels; ++id) {
            auto v = fetch("page-1", id);
            out.push_back({{"values", v["values"].size()}, {"closed", v["closed"]}});
        }
        ts::driver_note(out.dump());
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), 1u) << json(notes).dump();
    auto channels = json::parse(notes[0]);
    std::size_t closed = 0, held = 0;
    for (const auto& c : channels) {
        if (c["closed"].get<bool>()) {
            ++closed;
        } else {
            held += c["values"].get<std::size_t>();
        }
    }
    EXPECT_GT(closed, 0u);
    EXPECT_LT(closed, kChannels);
    // What stayed queued fits the page's limit, and is most of it.
    EXPECT_LE(held << 20, fd::kMaxPageQueuedBytes);
    EXPECT_GE(held << 20, fd::kMaxPageQueuedBytes / 2);
    EXPECT_TRUE(
        run.log_has("closed: its unfetched values reached the page's limit of 256 MiB across its "
                    "channels"))
        << run.stderr_text;
}

}  // namespace
