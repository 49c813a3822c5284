// The page command bridge end to end: every load a page starts passes the client, which runs
// the commands in its URL, picks the page's background and tab, and lets it through or not.

#include "support/Timeline.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using timeline::command;
using timeline::expectState;
using timeline::fieldOf;
using timeline::Intro;
using timeline::kBase;
using timeline::run;
using timeline::runWith;

// The first page (home) has been shown and faded in, with the tab bar; the client has `started`.
const std::string kHomeShown = "navigate " + kBase + "home.php?showHomeBg=true\nfinish\nwait 3\n";

std::string navigate(const std::string& page) { return "navigate " + kBase + page + "\n"; }

TEST(CommandBridgeScenario, PageTableRowsChooseBackgroundTabBarAndSelection)
{
    enum Bar { Hide, Show, Keep };
    const int kSame = -2, kNone = -1;
    struct Case {
        std::string page;
        json bg; // null: left as it was
        Bar bar;
        int selected; // item, kNone (nothing selected) or kSame
        bool recruit = false, landing = false;
    };
    const std::vector<Case> cases{
        {"register.php", "bg_default.jpg", Hide, kSame, false, true}, {"choose_name.php", "bg_default.jpg", Hide, kSame},
        {"choose_class.php", "bg_default.jpg", Hide, kSame}, {"points.php", "bg_default.jpg", Hide, kSame},
        {"missions.php", "bg_default.jpg", Show, 1}, {"fight.php", "bg_fight.jpg", Show, 2}, {"cars.php", "bg_default.jpg", Show, 3},
        {"home.php", "bg_default.jpg", Show, 0}, {"bank.php?showABRecruit=true", nullptr, Keep, kSame, true},
        {"investment.php", "bg_investment.jpg", Show, kNone}, {"equipment.php", "bg_default.jpg", Show, kNone},
        {"bank.php", "bg_bank.jpg", Show, kNone}, {"hospital.php", "bg_hospital.jpg", Show, kNone},
        {"favor.php", "bg_other.jpg", Show, kNone}, {"profile.php", "bg_default.jpg", Show, kNone},
        {"help.php", "bg_other.jpg", Show, kNone}, {"updates.php", "bg_other.jpg", Show, kNone},
        {"setting.php", "bg_other.jpg", Show, kNone}, {"settings.php", "bg_other.jpg", Show, kNone},
        {"group.php", "bg_default.jpg", Show, 4}, {"groupMembers.php", "bg_default.jpg", Show, 4}, {"mob.php", "bg_default.jpg", Show, 4},
        {"myMobMembers.php", "bg_default.jpg", Show, 4}, {"news.php", "bg_default.jpg", Show, kNone},
        // Rows are tried in table order, whatever order the names stand in within the URL.
        {"home.php?from=fight.php", "bg_fight.jpg", Show, 2}, {"group.php?back=register.php", "bg_default.jpg", Hide, kSame, false, true},
        {"mob.php?from=bank.php", "bg_bank.jpg", Show, kNone}, {"profile.php?showABRecruit=true", nullptr, Keep, kSame, true},
        {"home.php?showABRecruit=true", "bg_default.jpg", Show, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // Before the row: background "bg_marker.jpg", item 2 selected, and the tab bar in the state
        // opposite to the one the row leaves it in.
        const bool shownBefore = c.bar != Show;
        auto t = run(kHomeShown + navigate("fight.php?changeBgAfterLoad=bg_marker.jpg" + std::string(shownBefore ? "" : "&hideTabBar=true")) +
                         "finish\nstate\n" + navigate(c.page) + "state\n",
                     Intro::Off);
        auto states = t.states();
        ASSERT_EQ(states.size(), 2u) << t.dump();
        expectState(states[0], {{"/page/bgToLoad", "bg_marker.jpg"}, {"/tabBar/selected", 2}, {"/tabBar/hidden", !shownBefore}});
        EXPECT_EQ(*t.last("decide"), json({{"t", 3.0}, {"ev", "decide"}, {"url", kBase + c.page}, {"allow", !c.recruit}}));
        const bool hidden = c.bar == Keep ? !shownBefore : c.bar == Hide;
        json expected = {{"/page/bgToLoad", c.bg.is_null() ? json("bg_marker.jpg") : c.bg}, {"/tabBar/hidden", hidden},
                         {"/webView/frame", {0, 0, 320, hidden ? 460 : 410}},
                         {"/tabBar/selected", c.selected == kSame ? json(2) : c.selected == kNone ? json() : json(c.selected)},
                         {"/page/lastPageLoadedWasLanding", c.landing}, {"/modal", c.recruit ? json("RecruitABContainer") : json()},
                         // A refused load is not a load: the finished marker page is not loading again.
                         {"/page/loading", !c.recruit}};
        if (c.bar != Keep)
            expected["/page/showTabBar"] = c.bar == Show;
        if (!c.recruit)
            expected["/page/timerIndicator"] = true;
        expectState(states[1], expected);
        EXPECT_EQ(fieldOf(t, "present", "screen"), c.recruit ? std::vector<json>{"RecruitABContainer"} : std::vector<json>{});
    }
}

TEST(CommandBridgeScenario, FirstLoadPhaseKeepsTheBackgroundAndOnlyMarksTheTabBarForHome)
{
    auto t = run(navigate("home.php?showHomeBg=true") + "state\n" + // home: the flag only
                     navigate("news.php") + "state\n" +             // outside the table: shows the bar, keeps the picture
                     navigate("fight.php") + "state\n" + navigate("news.php") + "state\n" +
                     "finish\nwait 3\n" + navigate("news.php") + "state\n", // started: back to bg_default.jpg
                 Intro::Off);
    const std::vector<json> expected{
        {{"/page/bgToLoad", "bg_default.jpg"}, {"/tabBar/hidden", true}, {"/tabBar/selected", 0}, {"/page/timerIndicator", false}},
        {{"/page/bgToLoad", "bg_default.jpg"}, {"/tabBar/hidden", false}, {"/tabBar/selected", nullptr}, {"/page/timerIndicator", false}},
        {{"/page/bgToLoad", "bg_fight.jpg"}, {"/tabBar/hidden", false}, {"/tabBar/selected", 2}, {"/page/timerIndicator", false}},
        {{"/page/bgToLoad", "bg_fight.jpg"}, {"/tabBar/hidden", false}, {"/tabBar/selected", nullptr}, {"/page/timerIndicator", false}},
        {{"/page/bgToLoad", "bg_default.jpg"}, {"/tabBar/hidden", false}, {"/tabBar/selected", nullptr}, {"/page/timerIndicator", true}},
    };
    auto s = t.states();
    ASSERT_EQ(s.size(), expected.size()) << t.dump();
    for (size_t i = 0; i < s.size(); ++i) {
        json e = expected[i];
        e["/page/showTabBar"] = true;
        e["/page/loading"] = true;
        expectState(s[i], e, "state " + std::to_string(i));
    }
}

TEST(CommandBridgeScenario, KeyWordsAreCaseSensitiveSubstringsAndTheIndexPageBypassesThem)
{
    const std::vector<std::pair<std::string, bool>> cases{ // URL, allowed
        {"x.php?stopLoad=true", false}, {"x.php?stopLoad=truely", false}, {"x.php#stopLoad=true", false},
        {"stopLoad=true/x.php", false}, {"x.php?stopLoad=false", true}, {"x.php?stopload=true", true}, {"x.php?StopLoad=true", true},
        // "index.php" anywhere lets the load through before any command is read.
        {"index.php?stopLoad=true", true}, {"x.php?stopLoad=true&next=index.php", true},
    };
    std::string script = kHomeShown;
    std::vector<json> urls{"(entry)", kBase + "home.php?showHomeBg=true"}, allowed{true, true};
    for (const auto& [url, allow] : cases) {
        script += navigate(url);
        urls.push_back(kBase + url);
        allowed.push_back(allow);
    }
    auto t = run(script, Intro::Off);
    auto decided = fieldOf(t, "decide", "url");
    ASSERT_EQ(decided.size(), urls.size()) << t.dump();
    decided[0] = "(entry)";
    EXPECT_EQ(decided, urls);
    EXPECT_EQ(fieldOf(t, "decide", "allow"), allowed);

    // The index page runs no command at all and leaves the load state alone.
    for (const std::string url : {"index.php?stopLoad=true&setTab1Badge=5&invokeVibrate=true&hideTabBar=true&requestPushNotification=3"
                                  "&changeApplicationBadge=9&goToURL=https://example.com/&invokeAlertOneBtnTitle=T&invokeAlertOneBtnBody=B"
                                  "&invokeAlertOneBtnName=N&setSoundEnabled=off",
                                  "fight.php?next=index.php&stopLoad=true&setTab1Badge=5&invokeVibrate=true&hideTabBar=true"}) {
        SCOPED_TRACE(url);
        auto i = run(kHomeShown + navigate(url) + "state\n", Intro::Off);
        EXPECT_EQ(i.last("decide")->value("allow", false), true);
        for (const char* ev : {"vibrate", "alert", "open-url", "push-register"})
            EXPECT_EQ(i.count(ev), 0u) << ev;
        EXPECT_EQ(i.count("icon-badge"), 1u) << "only the launch's";
        // The home page had finished: no load is running and no indicator timer is armed.
        expectState(i.states().at(0), {{"/tabBar/badges", json::array({nullptr, nullptr, nullptr, nullptr, nullptr})},
                                       {"/tabBar/hidden", false}, {"/tabBar/selected", 0}, {"/page/bgToLoad", "bg_default.jpg"},
                                       {"/settings/soundEnabled", true}, {"/page/loading", false}, {"/page/timerIndicator", false}});
    }
}

TEST(CommandBridgeScenario, StopLoadRunsCommandsButLeavesTheLoadInFlightAlone)
{
    // register.php is let through at t = 3: its indicator timer fires at t = 5.
    auto t = run(kHomeShown + navigate("register.php") + "state\nwait 1\n" +
                     navigate("fight.php?stopLoad=true&setTab1Badge=3&invokeVibrate=true&changeBgAfterLoad=bg_x.jpg") +
                     "state\nwait 0.99\nstate\nwait 0.01\nstate\n" + navigate("missions.php") + "state\n" + navigate("cars.php") + "state\n",
                 Intro::Off);
    auto s = t.states();
    ASSERT_EQ(s.size(), 6u) << t.dump();
    EXPECT_EQ(fieldOf(t, "decide", "allow"), (std::vector<json>{true, true, true, false, true, true}));
    EXPECT_EQ(t.count("vibrate"), 1u);
    // The refused request changed the badge only.
    EXPECT_EQ(s[1]["tabBar"]["badges"], json::array({nullptr, "3", nullptr, nullptr, nullptr}));
    for (int i : {0, 1, 2})
        expectState(s[i], {{"/page/loading", true}, {"/page/bgToLoad", "bg_default.jpg"}, {"/page/bgInterstitialToLoad", nullptr},
                           {"/page/lastPageLoadedWasLanding", true}, {"/page/timerIndicator", true}, {"/tabBar/hidden", true},
                           {"/tabBar/selected", 0}, {"/indicator/animating", false}},
                    "state " + std::to_string(i));
    // register.php's timer was not replaced: it fires exactly 2 s after register.php.
    expectState(s[3], {{"/indicator/animating", true}, {"/page/timerIndicator", false}});
    // The landing mark survived the refused request and goes to the next load only.
    expectState(s[4], {{"/page/bgInterstitialToLoad", "bg_default.jpg"}, {"/page/lastPageLoadedWasLanding", false}});
    expectState(s[5], {{"/page/bgInterstitialToLoad", nullptr}});
}

TEST(CommandBridgeScenario, TabBadgesIconBadgeAndSettingsFromPages)
{
    const json none;
    const std::vector<std::pair<std::string, json>> badges{ // query, the five tab badges afterwards
        {"setTab0Badge=5&setTab3Badge=New%20Car", {"5", none, none, "New Car", none}},
        {"setTab1Badge=2", {"5", "2", none, "New Car", none}},
        {"setTab0Badge=", {none, "2", none, "New Car", none}},
        {"setTab1Badge=%zz", {none, none, none, "New Car", none}},
        {"setTab4Badge=7&setTab2Badge=a+b", {none, none, "a+b", "New Car", "7"}},
        {"x=setTab4Badge", {none, none, "a+b", "New Car", none}},
        {"setTab3Badge=x=y", {none, none, "a+b", none, none}},
        {"setTab5Badge=1&settab2Badge=", {none, none, "a+b", none, none}},
    };
    std::string script;
    for (const auto& [query, expected] : badges)
        script += command(query) + "state\n";
    auto t = runWith({}, script);
    ASSERT_EQ(t.states().size(), badges.size()) << t.dump();
    for (size_t i = 0; i < badges.size(); ++i)
        EXPECT_EQ(t.states()[i]["tabBar"]["badges"], badges[i].second) << badges[i].first;

    const std::vector<std::tuple<std::string, int, bool>> icon{ // query, badge afterwards, set (an event)
        {"changeApplicationBadge=4", 4, true}, {"changeApplicationBadge=%zz", 4, false}, {"changeApplicationBadge=", 0, true},
        {"changeApplicationBadge=12abc", 12, true}, {"x=changeApplicationBadge", 0, true}, {"changeApplicationBadge=%2B7", 7, true},
    };
    script.clear();
    for (const auto& [query, badge, set] : icon)
        script += command(query) + "state\n";
    for (bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "--icon-badge yes" : "--icon-badge no");
        auto b = runWith({}, script, {"--icon-badge", offered ? "yes" : "no"});
        ASSERT_EQ(b.states().size(), icon.size()) << b.dump();
        std::vector<json> events;
        if (offered)
            events.push_back(0); // launch
        for (size_t i = 0; i < icon.size(); ++i) {
            EXPECT_EQ(b.states()[i]["iconBadge"], offered ? std::get<1>(icon[i]) : 0) << std::get<0>(icon[i]);
            if (offered && std::get<2>(icon[i]))
                events.push_back(std::get<1>(icon[i]));
        }
        EXPECT_EQ(fieldOf(b, "icon-badge", "value"), events) << b.dump();
    }
}

TEST(CommandBridgeScenario, SettingsWrittenByPagesPersistAcrossRestarts)
{
    const std::vector<std::tuple<std::string, bool, bool>> steps{ // query, sound, intro afterwards
        {"setSoundEnabled=enabled&setIntroAnimationEnabled=enabled", true, true},
        {"setSoundEnabled=%zz&setIntroAnimationEnabled=%zz", true, true}, // undecodable: untouched
        {"setSoundEnabled=&setIntroAnimationEnabled=disabled", false, false},
        {"setSoundEnabled=enabled", true, false},
        {"x=setSoundEnabled", false, false},
        {"setSoundEnabled=Enabled&setIntroAnimationEnabled=enabled", false, true},
        {"setSoundEnabled=enabled%20", false, true},
    };
    std::string script;
    for (const auto& step : steps)
        script += command(std::get<0>(step)) + "state\n";
    scenario::TempDir data("street-bridge");
    auto first = timeline::runIn(script, data.path());
    ASSERT_EQ(first.states().size(), steps.size()) << first.dump();
    for (size_t i = 0; i < steps.size(); ++i)
        expectState(first.states()[i], {{"/settings/soundEnabled", std::get<1>(steps[i])}, {"/settings/introAnimationEnabled", std::get<2>(steps[i])}},
                    std::get<0>(steps[i]));

    // Restart: sound off, intro on. The silent movie is chosen although the route is a speaker.
    auto second = timeline::runIn(command("setIntroAnimationEnabled=off") + "state\n", data.path());
    EXPECT_EQ(fieldOf(second, "movie", "name"), std::vector<json>(2, "halvex_no_sound_v1")) << second.dump();
    // Restart again: the intro switched off by the page in the previous run.
    auto third = timeline::runIn("state\n", data.path());
    EXPECT_EQ(third.count("movie"), 0u) << third.dump();
    expectState(third.states().at(0), {{"/settings/introAnimationEnabled", false}, {"/settings/soundEnabled", false}, {"/webView/inView", true}});
}

TEST(CommandBridgeScenario, PushRegistrationMasks)
{
    struct Case {
        bool afterFirstPage;
        std::vector<std::string> queries;
        json deferred; // pushNotificationDeferred after the commands, before the first page
        std::vector<json> masks;
        std::vector<std::string> extraArgs = {};
    };
    const std::vector<Case> cases{
        {false, {"requestPushNotification=3"}, 3, {3}},         // waits for the first page
        {false, {"requestPushNotification=%zz"}, 7, {7}},       // undecodable: all types
        {false, {"x=requestPushNotification"}, 0, {}},          // no pair: no types
        {false, {"requestPushNotification=abc"}, 0, {}},
        {false, {"requestPushNotification=3", "requestPushNotification=5"}, 5, {5}},
        {false, {"requestPushNotification=3", "x=requestPushNotification"}, 0, {}}, // a later 0 cancels
        {false, {"requestPushNotification=3"}, 0, {}, {"--push", "no"}},
        {true, {"requestPushNotification=6"}, nullptr, {6}},    // at once
        {true, {"requestPushNotification=%zz"}, nullptr, {7}},
        {true, {"x=requestPushNotification"}, nullptr, {0}},
        {true, {"myrequestPushNotifications=4"}, nullptr, {0}}, // a longer word counts as the key word
        {true, {"requestPushNotification=6"}, nullptr, {}, {"--push", "no"}},
    };
    for (const auto& c : cases) {
        std::string commands;
        for (const auto& q : c.queries)
            commands += command(q);
        SCOPED_TRACE(commands + (c.extraArgs.empty() ? "" : " --push no"));
        // Intro off: the entry page, finished at once, is shown at t = 2.4.
        auto t = run(c.afterFirstPage ? "finish\nwait 3\n" + commands + "state\n" : commands + "state\nfinish\nwait 3\nstate\n", Intro::Off,
                     c.extraArgs);
        if (!c.afterFirstPage)
            expectState(t.states().at(0), {{"/page/pushNotificationDeferred", c.deferred}});
        expectState(t.states().back(), {{"/page/pushNotificationDeferred", 0}});
        EXPECT_EQ(fieldOf(t, "push-register", "mask"), c.masks) << t.dump();
        EXPECT_EQ(fieldOf(t, "push-register", "t"), std::vector<json>(c.masks.size(), c.afterFirstPage ? 3.0 : 2.4));
    }
}

TEST(CommandBridgeScenario, BackgroundOverrideAndTabBarCommands)
{
    const std::vector<std::tuple<std::string, const char*, bool, json>> steps{ // URL, background, bar hidden, selected
        {"cmd.php?stopLoad=true&hideTabBar=true", "bg_default.jpg", true, 0}, // already hidden: the size it was made with
        {"fight.php?changeBgAfterLoad=bg_other.jpg", "bg_other.jpg", false, 2},
        {"fight.php?changeBgAfterLoad=", "bg_fight.jpg", false, 2},
        {"bank.php?changeBgAfterLoad=%zz", "bg_bank.jpg", false, nullptr},
        {"cmd.php?stopLoad=true&changeBgAfterLoad=bg_other.jpg", "bg_bank.jpg", false, nullptr},
        {"cmd.php?stopLoad=true&showTabBar=true", "bg_bank.jpg", false, nullptr}, // already shown
        {"fight.php?hideTabBar=true&showTabBar=true", "bg_fight.jpg", true, 2}, // both words: hide wins
        {"cmd.php?stopLoad=true&hideTabBar=true", "bg_fight.jpg", true, 2},
        {"cmd.php?stopLoad=true&showTabBar=true", "bg_fight.jpg", false, 2},
        {"cmd.php?stopLoad=true&showTabBar=true&hideTabBar=true", "bg_fight.jpg", true, 2},
        {"cars.php?hideTabBar=true", "bg_default.jpg", true, 3}, // an explicit word beats the page table
        {"register.php?showTabBar=true", "bg_default.jpg", false, 3},
        {"register.php", "bg_default.jpg", true, 3},
        {"missions.php?showMissionsBg=true", "bg_default.jpg", false, 1},
    };
    // The entry page has been shown, without the tab bar.
    std::string script = timeline::kFirstPageShownIntroOff + "state\n";
    for (const auto& step : steps)
        script += navigate(std::get<0>(step)) + "state\n";
    auto t = run(script, Intro::Off);
    ASSERT_EQ(t.states().size(), steps.size() + 1) << t.dump();
    const json barAlpha = t.states()[0]["tabBar"]["alpha"];
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& [url, bg, hidden, selected] = steps[i];
        // Showing and hiding never fade the bar; the web view gives up the bar's height only.
        expectState(t.states()[i + 1], {{"/page/bgToLoad", bg}, {"/tabBar/hidden", hidden}, {"/page/showTabBar", !hidden},
                                        {"/webView/frame", {0, 0, 320, i == 0 ? 480 : hidden ? 460 : 410}}, {"/tabBar/selected", selected},
                                        {"/tabBar/alpha", barAlpha}}, url);
    }
}

TEST(CommandBridgeScenario, OutsideLinksAndStorePagesOpenOnlyWhenSafe)
{
    const std::vector<std::pair<std::string, const char*>> cases{ // query, opened URL or nullptr
        {"goToURL=https://example.com/news", "https://example.com/news"},
        {"goToURL=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1%26c%3D2", "https://example.com/a?b=1&c=2"},
        {"goToURL=http://example.org/", "http://example.org/"},
        {"goToEncodedURL=https%3A%2F%2Fexample.com%2Fa%2520b", "https://example.com/a%20b"}, // decoded once only
        {"goToAppId=284882215", "https://store.example.com/WebObjects/MZStore.woa/wa/viewSoftware?id=284882215&mt=8"},
        {"goToURL=javascript:alert(1)", nullptr}, {"goToURL=file:///etc/passwd", nullptr}, {"goToURL=data:text/html,hi", nullptr},
        {"goToEncodedURL=javascript%3Aalert(1)", nullptr}, {"goToURL=", nullptr}, {"goToURL=%zz", nullptr}, {"x=goToURL", nullptr},
        {"goToAppId=", nullptr}, {"goToEncodedURL=", nullptr},
    };
    std::string script;
    std::vector<json> opened;
    for (const auto& [query, url] : cases) {
        script += command(query);
        if (url)
            opened.push_back(url);
    }
    auto t = runWith({}, script);
    EXPECT_EQ(fieldOf(t, "open-url", "url"), opened) << t.dump();
}

} // namespace

namespace {

std::string go(const std::string& url) { return "navigate " + url + "\n"; }

TEST(CommandBridgeScenario, CommandsRunOnlyWhenTheShownPageIsTheGamesToo)
{
    const std::string commands = kBase + "cmd.php?stopLoad=true&setTab1Badge=9";
    struct Case {
        std::string before;  // what the script does first
        std::vector<std::string> args;
        json from;  // of the ignored lines; null: the command runs
    } cases[] = {
        // Loading, not shown: the entry request still is the page.
        {go("http://evil.example/news.php"), {}, nullptr},
        {"finish\nwait 3\n" + go("http://evil.example/news.php") + "finish\n", {}, "evil.example"},
        {"finish\nwait 3\n" + go("http://evil.example/news.php") + "finish\n" + navigate("home.php") + "finish\n", {},
         nullptr},
        // The host a URL with user information really leads to.
        {"finish\nwait 3\n" + go("http://127.0.0.1:8642@evil.example/news.php") + "finish\n", {}, "evil.example"},
        // The game server is its scheme too: the same host and port over https is another origin.
        {"finish\nwait 3\n" + go("https://127.0.0.1:8642/news.php") + "finish\n", {}, "127.0.0.1"},
        {"finish\nwait 3\n" + go("http://evil.example/news.php") + "finish\n", {"--trusted-host", "evil.example"}, nullptr},
        {"finish\nwait 3\n" + go("data:text/html,hi") + "finish\n", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        auto t = run(c.before + "navigate " + commands + "\nstate\n", Intro::Off, c.args);
        ASSERT_EQ(t.states().size(), 1u) << t.dump();
        EXPECT_EQ(t.states()[0]["tabBar"]["badges"][1], c.from.is_null() ? json("9") : json()) << t.dump();
        auto ignored = t.events("ignored-command");
        ASSERT_EQ(ignored.size(), c.from.is_null() ? 0u : 1u) << t.dump();
        for (const auto& line : ignored)
            EXPECT_EQ(line, json({{"t", line["t"]}, {"ev", "ignored-command"}, {"command", "setTab1Badge"}, {"host", "127.0.0.1"},
                                  {"from", c.from}}));
    }
}

// The ignored-command line of a URL with user information names the host the URL leads to.
TEST(CommandBridgeScenario, IgnoredCommandsNameTheHostAURLReallyLeadsTo)
{
    auto t = run("navigate http://127.0.0.1:9@evil.example/x.php?stopLoad=true&invokeVibrate=true\n", Intro::Off);
    ASSERT_EQ(t.count("ignored-command"), 1u) << t.dump();
    EXPECT_EQ((*t.first("ignored-command"))["host"], "evil.example");
    EXPECT_EQ((*t.first("ignored-command"))["from"], "127.0.0.1");
    EXPECT_EQ(t.count("vibrate"), 0u);
}

// Anything but a web page is refused once the bridge has decided on it: the page table applies,
// nothing loads. The documents pages make for their own frames load.
TEST(CommandBridgeScenario, NonWebSchemesAreRefusedAfterTheBridge)
{
    const std::pair<std::string, bool> cases[] = { // URL, loads
        {"file:///etc/passwd", false}, {"FILE:///etc/passwd", false}, {"foo:bar", false},
        {"view-source:http://127.0.0.1:8642/news.php", false}, {"ftp://127.0.0.1/news.php", false},
        {"javascript:alert(1)", false}, {"about:config", false}, {"about:blank", true}, {"about:srcdoc", true},
        {"data:text/html,hi", true}, {"blob:http://127.0.0.1:8642/5b2c", true},
    };
    for (const auto& [url, loads] : cases) {
        SCOPED_TRACE(url);
        auto t = run(kHomeShown + "navigate " + url + "\nstate\n", Intro::Off);
        ASSERT_EQ(t.states().size(), 1u) << t.dump();
        EXPECT_EQ(t.last("decide")->value("url", ""), url);
        EXPECT_TRUE(t.last("decide")->value("allow", false));
        EXPECT_EQ(t.count("scheme-refused"), loads ? 0u : 1u) << t.dump();
        EXPECT_EQ(t.last("load-start")->value("url", ""), loads ? url : kBase + "home.php?showHomeBg=true");
        // The bridge has seen it as a page outside the table.
        expectState(t.states()[0], {{"/tabBar/selected", nullptr}, {"/page/timerIndicator", true}});
    }
}

} // namespace
