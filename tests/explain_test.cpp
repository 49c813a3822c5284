// explain and check-page: near-miss warnings, explanations recorded from the page delegate's own
// decision, the URLs a page shows, and the two subcommands end to end against the demo server.

#include "app/ConfigSettings.h"
#include "app/WebViewDelegate.h"
#include "kit/UserDefaults.h"
#include "support/Certificates.h"
#include "support/Scenario.h"
#include "tools/PageLinks.h"
#include "tools/PageSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

using street::Explanation;
using street::tools::PageLinks;
using Phase = Explanation::Phase;

std::vector<std::string> kinds(const std::vector<Explanation::Warning>& warnings)
{
    std::vector<std::string> out;
    for (const auto& w : warnings)
        out.push_back(w.kind);
    return out;
}

TEST(ExplainNearMisses, EachKindAndTheLookalikesThatAreFine)
{
    const struct {
        const char* url;
        std::vector<std::string> kinds;
    } cases[] = {
        {"http://127.0.0.1:8642/cars.php?showCarsBg=true&dt=QUJDRA==", {}},
        {"http://127.0.0.1:8642/x.php?stopLoad=true1", {}},  // still holds "stopLoad=true"
        {"http://127.0.0.1:8642/x.php?a=1#&goToURL=http://e.org", {}},  // read through the "&"
        {"http://127.0.0.1:8642/x.php#goToURL=http://e.org", {}},  // no "?": the client reads after "#"
        {"http://127.0.0.1:8642/index.php", {}},
        {"http://127.0.0.1:8642/x.php?StopLoad=true", {"case"}},
        {"http://127.0.0.1:8642/x.php?goToUrl=http://e.org", {"case"}},
        {"http://127.0.0.1:8642/x.php?goToURLs=http://e.org", {"edit"}},
        {"http://127.0.0.1:8642/x.php?setTab5Badge=1", {"edit"}},
        {"http://127.0.0.1:8642/x.php?oldsetTab1Badge=2", {"inside"}},
        {"http://127.0.0.1:8642/x.php?hideTabBarNow=true", {"inside"}},
        {"http://127.0.0.1:8642/x.php?invokeVibrate", {"boolean"}},
        {"http://127.0.0.1:8642/x.php?hideTabBar=1", {"boolean"}},
        {"http://127.0.0.1:8642/x.php?changeBgAfterLoad=bg%2", {"decode"}},
        {"http://127.0.0.1:8642/x.php?invokeSoundCAF=caf%C3%A9", {"decode"}},
        {"http://127.0.0.1:8642/x.php?invokeAlertOneBtnTitle=Race+now", {"plus"}},
        {"http://127.0.0.1:8642/x.php?goToURL=a=b", {"two-equals"}},
        {"http://127.0.0.1:8642/x.php?a=1#goToURL=http://e.org", {"after-hash"}},
        {"http://127.0.0.1:8642/index.php?stopLoad=true", {"index-php"}},
        {"http://127.0.0.1:8642/x.php?hidetabbar=true&hidetabbar=true&stopLoad=TRUE", {"case", "boolean"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kinds(Explanation::nearMisses(c.url)), c.kinds) << c.url;
}

class ExplainSandbox : public ::testing::Test {
protected:
    street::tools::PageSandbox sandbox;
};

TEST_F(ExplainSandbox, RecordsTheDecisionAsTheDelegateMakesIt)
{
    // Both alerts in one URL: the one-button alert's button runs the script the two-button
    // request left, because presses happen after the whole URL has run.
    auto e = sandbox.explain("http://127.0.0.1:8642/fight.php?invokeAlertOneBtnTitle=Garage&invokeAlertOneBtnBody=Ready"
                             "&invokeAlertOneBtnName=OK&invokeAlertOneBtnJS=one()&invokeAlertTwoBtnTitle=Race"
                             "&invokeAlertTwoBtnBody=Go%3F&invokeAlertTwoBtn1Name=No&invokeAlertTwoBtn2Name=Yes"
                             "&invokeAlertTwoBtn1JS=no()&invokeAlertTwoBtn2JS=yes()&setTab1Badge=3"
                             "&changeBgAfterLoad=bg_other.jpg&setSoundEnabled=off",
                             Phase::Started);
    EXPECT_TRUE(e.allowed());
    std::vector<std::string> order;
    for (const auto& c : e.commands())
        order.push_back(c.keyWord);
    EXPECT_EQ(order.front(), "setSoundEnabled");
    EXPECT_EQ(order.back(), "changeBgAfterLoad");
    EXPECT_EQ(std::count(order.begin(), order.end(), "setTab1Badge"), 1);
    ASSERT_EQ(e.alerts().size(), 2u);
    EXPECT_EQ(e.alerts()[0].buttons[0].script, "no()");
    EXPECT_EQ(e.alerts()[1].buttons[0].label, "No");
    EXPECT_EQ(e.alerts()[1].buttons[1].script, "yes()");
    EXPECT_EQ(e.alerts()[1].message, "Go?");
    ASSERT_TRUE(e.row());
    EXPECT_EQ(e.row()->number, 6);
    ASSERT_TRUE(e.after());
    EXPECT_EQ(e.after()->background, "bg_other.jpg");
    EXPECT_EQ(e.after()->selectedTab, 2u);
    EXPECT_EQ(e.after()->badges[1], "3");
    EXPECT_TRUE(e.warnings().empty());
}

TEST_F(ExplainSandbox, DependsOnThePhaseAsTheClientDoes)
{
    const struct {
        const char* url;
        Phase phase;
        bool allow;
        const char* says;  // in the whole text
    } cases[] = {
        {"http://127.0.0.1:8642/home.php", Phase::FirstLoad, true, "tab bar shown with the first page"},
        {"http://127.0.0.1:8642/home.php", Phase::Started, true, "tab bar shown;"},
        {"http://127.0.0.1:8642/x.php?requestPushNotification=3", Phase::FirstLoad, true, "mask 3 (badge, sound), until the first page"},
        {"http://127.0.0.1:8642/x.php?requestPushNotification=3", Phase::Started, true, "asks for push registration, mask 3"},
        {"http://127.0.0.1:8642/x.php?invokeSoundAIF=horn", Phase::FirstLoad, true, "keeps the sound horn.aif"},
        {"http://127.0.0.1:8642/x.php?invokeSoundAIF=horn", Phase::Started, true, "plays the sound horn.aif"},
        {"http://127.0.0.1:8642/bank.php?showABRecruit=true", Phase::Started, false, "opens the Recruit screen"},
        {"http://127.0.0.1:8642/home.php?showABRecruit=true", Phase::Started, true, "row 8"},
        {"http://127.0.0.1:8642/x.php?goToURL=file:///etc/passwd&stopLoad=true", Phase::Started, false, "only http and https"},
        {"http://127.0.0.1:8642/index.php?stopLoad=true", Phase::Started, true, "Commands: none"},
    };
    for (const auto& c : cases) {
        auto e = sandbox.explain(c.url, c.phase);
        EXPECT_EQ(e.allowed(), c.allow) << c.url;
        EXPECT_NE(e.text().find(c.says), std::string::npos) << e.text();
    }
}

TEST_F(ExplainSandbox, EveryKeyWordItKnowsIsOneTheDelegateActsOn)
{
    std::string all = "http://127.0.0.1:8642/x.php?";
    for (std::string_view word : street::WebViewDelegate::commandKeyWords())
        if (word != "stopLoad=true" && word != "showABRecruit=true" && word != "showTabBar=true")
            all += std::string(word) + (word.ends_with("=true") ? "&" : "=1&");
    std::set<std::string> seen;
    for (const std::string& url : {all, std::string("http://127.0.0.1:8642/x.php?showTabBar=true&stopLoad=true"),
                                   std::string("http://127.0.0.1:8642/bank.php?showABRecruit=true")}) {
        auto e = sandbox.explain(url, Phase::Started);
        for (const auto& c : e.commands())
            seen.insert(c.keyWord);
        if (e.row())
            seen.insert(e.row()->page);
    }
    for (std::string_view word : street::WebViewDelegate::commandKeyWords())
        EXPECT_TRUE(seen.count(std::string(word))) << word;
}

// What the client does with URLs that are no web pages: the bridge decides on them as on any
// page, then only the documents pages make for their own frames load.
TEST_F(ExplainSandbox, SaysThatNonWebSchemesAreRefused)
{
    const std::pair<const char*, bool> cases[] = { // URL, loads
        {"file:///etc/passwd", false}, {"foo:bar", false}, {"view-source:http://127.0.0.1:8642/news.php", false},
        {"ftp://127.0.0.1:8642/news.php", false}, {"about:blank", true}, {"data:text/html,hi", true},
        {"http://127.0.0.1:8642/news.php", true},
    };
    for (const auto& [url, loads] : cases) {
        auto e = sandbox.explain(url, Phase::Started);
        EXPECT_EQ(e.allowed(), loads) << url;
        EXPECT_EQ(e.text().find("Refused: only http and https pages load") != std::string::npos, !loads) << e.text();
        EXPECT_EQ(e.after().has_value(), loads) << e.text();
        EXPECT_EQ(e.row()->number, 21) << url;
    }
}

// A URL is explained as a page of the game server would load it, unless the caller names
// another page.
TEST_F(ExplainSandbox, CommandsRunOnlyWhenTheGamesPageLoadsThem)
{
    const std::string url = "http://127.0.0.1:8642/x.php?stopLoad=true&setTab1Badge=1";
    auto own = sandbox.explain(url, Phase::Started);
    ASSERT_EQ(own.commands().size(), 2u);
    EXPECT_EQ(own.commands()[0].effect, "sets the badge of tab 1 to \"1\"");
    for (const char* page : {"http://evil.example/ad.html", "http://127.0.0.1:8642@evil.example/ad.html"}) {
        auto led = sandbox.explain(url, Phase::Started, std::string(page));
        ASSERT_EQ(led.commands().size(), 2u) << page;
        EXPECT_EQ(led.commands()[0].effect,
                  "does nothing: \"evil.example\" led here, and it is not the game server's (see --trusted-host)");
    }
}

TEST(ExplainSandboxSettings, StayInTheThrowawayDirectory)
{
    scenario::TempDir mine;
    kit::UserDefaults::setDataDirectory(mine.path());
    {
        street::tools::PageSandbox sandbox;
        sandbox.explain("http://127.0.0.1:8642/x.php?setSoundEnabled=off&setIntroAnimationEnabled=off", Phase::Started);
    }
    EXPECT_EQ(kit::UserDefaults::dataDirectory(), mine.path());
    EXPECT_TRUE(street::ConfigSettings::soundEnabled());
    EXPECT_FALSE(std::filesystem::exists(mine.path() + "/defaults.json"));
    kit::UserDefaults::setDataDirectory("");
}

TEST(PageLinks, ResolvesLikeABrowser)
{
    const char* base = "http://127.0.0.1:1/a/b/c.php?q=1#f";
    const std::pair<const char*, const char*> cases[] = {
        {"d.php?x=1", "http://127.0.0.1:1/a/b/d.php?x=1"},
        {"../d.php", "http://127.0.0.1:1/a/d.php"},
        {"./", "http://127.0.0.1:1/a/b/"},
        {"/d.php", "http://127.0.0.1:1/d.php"},
        {"?x=1", "http://127.0.0.1:1/a/b/c.php?x=1"},
        {"#y", "http://127.0.0.1:1/a/b/c.php?q=1#y"},
        {"", "http://127.0.0.1:1/a/b/c.php?q=1"},
        {"//o.org/p", "http://o.org/p"},
        {" https://x/y?a=b c\xC3\xA9 ", "https://x/y?a=b%20c%C3%A9"},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(PageLinks::resolve(base, reference), expected) << reference;
}

TEST(PageLinks, AbsoluteLinksAreNormalisedAndOtherSchemesStandAsWritten)
{
    const char* base = "http://127.0.0.1:1/a/b/c.php";
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP://X/a/../b", "http://X/b"}, {"//o.org/../p", "http://o.org/p"}, {"http://h", "http://h/"},
        {"mailto:a@b", "mailto:a@b"}, {"javascript:void(0)", "javascript:void(0)"}, {"tel:555 0100", "tel:555%200100"},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(PageLinks::resolve(base, reference), expected) << reference;
    // Against a base that is no URL, a link stands as written.
    EXPECT_EQ(PageLinks::resolve("page.html", "d.php"), "d.php");
}

TEST(PageLinks, ScriptLiteralsTakeHexAndUnicodeEscapesThatStayOneByte)
{
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"(location = '/a\x2Fb\x2fc.php';)", {"/a/b/c.php"}},
        {R"(location = "/\u0061\u004A.php";)", {"/aJ.php"}},
        {R"(location = '/\x4g.php';)", {}},     // not two hex digits
        {R"(location = '/\u00e9.php';)", {}},   // more than one byte
        {R"(location = '/\x2)", {}},            // cut short
    };
    for (const auto& [script, urls] : cases)
        EXPECT_EQ(PageLinks::fromScript(script), urls) << script;
}

TEST(PageLinks, FindsWhatAPageCanLoadWithoutRunningIt)
{
    const char* html = R"html(<html><head><base href="/game/">
<meta http-equiv="Refresh" content="5; URL='next.php'"></head><body>
<a href="cars.php?x=1">Cars</a> <a href="javascript:location.replace('/r.php')">r</a>
<form action="find.php?old=1#top"><input name="q" value="two words"><input type="checkbox" name="c">
<input type="checkbox" name="d" value="y" checked><select name="s"><option>a</option><option value="b" selected>B</option></select>
<textarea name="t">x&amp;y</textarea><input type="submit" name="go" value="Go"></form>
<form method="POST" action="/post.php"><input name="z" value="1"></form>
<iframe src="../frame.php"></iframe>
<button onclick="location.href = '/click.php?stopLoad=true'; return false">b</button>
<script>
  location = "/assigned.php";
  location.href = '/built.php?u=' + user;
  xhr.open("GET", "/not-a-page.php");
  window.open(`/opened.php`);
  if (location == "/compared.php") {}
</script></body></html>)html";
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& link : PageLinks::find(html, "http://127.0.0.1:8642/dir/page.php"))
        found.emplace_back(link.source, link.url);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"meta refresh", "http://127.0.0.1:8642/game/next.php"},
        {"a", "http://127.0.0.1:8642/game/cars.php?x=1"},
        {"javascript: link", "http://127.0.0.1:8642/r.php"},
        {"form (get)", "http://127.0.0.1:8642/game/find.php?q=two+words&d=y&s=b&t=x%26y#top"},
        {"form (post)", "http://127.0.0.1:8642/post.php"},
        {"iframe", "http://127.0.0.1:8642/frame.php"},
        {"onclick", "http://127.0.0.1:8642/click.php?stopLoad=true"},
        {"script", "http://127.0.0.1:8642/assigned.php"},
        {"script", "http://127.0.0.1:8642/opened.php"},
    };
    EXPECT_EQ(found, expected);
}

// The subcommands as a page developer runs them.

scenario::Transcript client(const std::vector<std::string>& args)
{
    scenario::ScenarioOptions raw;
    raw.rawCommandLine = true;
    return scenario::runScenario("", args, raw);
}

TEST(ExplainCommand, ExitStatusSaysWhetherThereIsAWarning)
{
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"explain", "http://127.0.0.1:8642/cars.php?setTab3Badge=1"}, 0},
        {{"explain", "http://127.0.0.1:8642/cars.php?stopLoad=True", "--phase", "first-load"}, 1},
        {{"explain"}, 2},
        {{"explain", "a", "b"}, 2},
        {{"explain", "--phase", "later", "http://127.0.0.1:8642/"}, 2},
        {{"explain", "--phase=first-load", "http://127.0.0.1:8642/cars.php?stopLoad=True"}, 1},
        {{"explain", "--phase=", "http://127.0.0.1:8642/"}, 2},
        {{"explain", "--colour", "http://127.0.0.1:8642/"}, 2},
        {{"check-page", "/no/such/page.html"}, 2},
        {{"check-page", "--server"}, 2},
        {{"check-page", "page.html", "--server", "ftp://game.example"}, 2},
        {{"check-page", "page.html", "--server", "game.example/pages"}, 2},
        {{"check-page", "page.html", "--ca-file", "/no/such/authority.pem"}, 2},
        {{"explain", "--ca-file", "/etc/hostname", "http://127.0.0.1:8642/"}, 2},
    };
    for (const auto& c : cases) {
        auto run = client(c.args);
        EXPECT_EQ(run.exitCode, c.status) << c.args.back() << "\n" << run.stderrText;
        EXPECT_EQ(run.stderrText.empty(), c.status != 2) << run.stderrText;
    }
    auto json = nlohmann::json::parse(client({"explain", "--json", "http://127.0.0.1:8642/x.php?hideTabBar=1"}).stdoutText);
    EXPECT_EQ(json["warnings"][0]["kind"], "boolean");
}

// --server takes the client's forms: a bare host is served over http.
TEST(CheckPageCommand, AFileIsReadAsIfTheServerServedIt)
{
    scenario::TempDir dir;
    scenario::writeFile(dir.path() + "/page.html", "<a href=\"bank.php?setTab4Badge=1\">Bank</a>");
    const std::pair<std::string, std::string> cases[] = {
        {"10.0.0.1:9", "http://10.0.0.1:9"},
        {"http://game.example:8080", "http://game.example:8080"},
        {"https://game.example", "https://game.example"},
    };
    for (const auto& [server, base] : cases) {
        auto run = client({"check-page", dir.path() + "/page.html", "--server", server, "--json"});
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        auto json = nlohmann::json::parse(run.stdoutText);
        EXPECT_EQ(json["page"], base + "/page.html");
        EXPECT_EQ(json["urls"][0]["url"], base + "/bank.php?setTab4Badge=1");
        EXPECT_EQ(json["summary"], (nlohmann::json{{"urls", 1}, {"commands", 1}, {"warnings", 0}}));
        EXPECT_EQ(json["urls"][0]["commands"][0]["effect"], "sets the badge of tab 4 to \"1\"") << server;
    }
}

// check-page shares the client's rules: a link to another scheme is refused, and a page on
// another host than the game server gives no commands, even through frames on the game server.
TEST(CheckPageCommand, SharesTheRulesOfSchemesAndOfWhoLedThere)
{
    scenario::TempDir dir;
    scenario::writeFile(dir.path() + "/page.html", "<a href=\"file:///etc/passwd\">A</a>");
    auto file = nlohmann::json::parse(client({"check-page", dir.path() + "/page.html", "--json"}).stdoutText);
    ASSERT_EQ(file["urls"].size(), 1u) << file.dump();
    EXPECT_FALSE(file["urls"][0]["allow"]);
    EXPECT_NE(file["urls"][0]["why"].get<std::string>().find("only http and https pages load"), std::string::npos);

    scenario::DemoServer server({"/usr/bin/python3", STREET_TESTS_DIR "/tools/hostile_server.py"}, {});
    ASSERT_TRUE(server.started());
    const std::string foreign = "http://localhost:" + std::to_string(server.port());
    const std::pair<std::string, std::string> cases[] = { // page, the effect of its first frame's first command
        {server.baseURL() + "/game-frames.php", "vibrates"},
        {foreign + "/foreign-frame.php", "does nothing: \"localhost\" led here, and it is not the game server's (see --trusted-host)"},
    };
    for (const auto& [page, effect] : cases) {
        auto run = client({"check-page", page, "--server", server.hostPort(), "--json"});
        auto json = nlohmann::json::parse(run.stdoutText);
        ASSERT_GE(json["urls"].size(), 1u) << run.stdoutText;
        EXPECT_EQ(json["urls"][0]["commands"][0]["effect"], effect) << run.stdoutText;
    }
}

// A page fetched over https has its certificate checked, with the authorities of --ca-file.
TEST(CheckPageCommand, APageOverHttpsIsFetchedOnlyWithACertificateThatChecksOut)
{
    scenario::TestAuthority authority;
    scenario::TlsDemoServer server(authority);
    ASSERT_TRUE(server.server.started());
    std::string page = server.baseURL() + "/commands.php";
    auto trusted = client({"check-page", page, "--ca-file", authority.certificateFile()});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.stderrText;
    EXPECT_NE(trusted.stdoutText.find("URL: " + server.baseURL() + "/"), std::string::npos) << trusted.stdoutText;
    auto refused = client({"check-page", page});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.stderrText, "street-client: cannot fetch " + page + "\n");
}

TEST(CheckPageCommand, DemoPagesAreCleanAndTheNearMissPageHasEachKindOnce)
{
    scenario::DemoServer server;
    ASSERT_TRUE(server.started());
    for (const char* page : {"home.php", "missions.php", "fight.php", "cars.php", "group.php", "bank.php", "hospital.php",
                             "favor.php", "investment.php", "register.php", "commands.php", "slow.php"}) {
        auto run = client({"check-page", server.baseURL() + "/" + page});
        EXPECT_EQ(run.exitCode, 0) << page << "\n" << run.stdoutText;
        EXPECT_NE(run.stdoutText.find("URLs, "), std::string::npos) << page;
        EXPECT_NE(run.stdoutText.find(", 0 warnings\n"), std::string::npos) << page;
    }
    auto run = client({"check-page", "--json", server.baseURL() + "/near-miss.php"});
    EXPECT_EQ(run.exitCode, 1);
    auto json = nlohmann::json::parse(run.stdoutText);
    std::multiset<std::string> found;
    for (const auto& url : json["urls"])
        for (const auto& warning : url["warnings"])
            found.insert(warning["kind"].get<std::string>());
    EXPECT_EQ(found, (std::multiset<std::string>{"case", "edit", "inside", "boolean", "decode", "plus", "two-equals",
                                                 "after-hash", "index-php"}));
}

} // namespace
