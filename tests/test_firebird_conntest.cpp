// Connection test (embedded probe, messages, status panels) and the single retry of service starts.
#include <gtest/gtest.h>

#include "app/errors.h"
#include "firebird/conntest.h"
#include "support/recording_host.h"
#include "support/test_env.h"

using namespace torvan;
using torvan::test::RecordingHost;

// Matching ignores case and needs both phrases. "service is not attached" does not contain
// "service is attached", so that case is rejected.
TEST(ConnTest, CannotPerformOperationNeedsBothPhrases) {
    struct Case {
        const char *text;
        bool expected;
    };
    for (const Case &c :
         {Case{"Cannot perform operation -- service is attached", true},
          Case{"CANNOT PERFORM OPERATION ... Service Is Attached", true},
          Case{"Cannot perform operation -- service is not attached", false},
          Case{"Cannot perform operation", false}, Case{"service is attached", false}, Case{"", false}})
        EXPECT_EQ(TestCannotPerformOperation(c.text), c.expected) << c.text;
}

// The empty server selects the local, embedded test, and false asks for a message. The "\\n" in
// the expectations is a literal backslash followed by n, not a newline. Panels 2, 3 and 4 hold the
// server, implementation and version texts, and " (embeded)" is matched as spelled.
TEST(ConnTest, EmbeddedEngineIsReportedAsEmbeded) {
    RecordingHost host;
    TestServer(host, LoginRow{"", "", ""}, false);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].Kind, "inf");
    const std::string &m = host.Messages[0].Text;
    EXPECT_EQ(m.rfind("Local connect test successful.\\nImplementation: ", 0), 0u) << m;
    EXPECT_NE(m.find("\\nVersion: "), std::string::npos) << m;
    EXPECT_EQ(m.substr(m.size() - 10), " (embeded)") << m;
    EXPECT_EQ(host.Panels[2], "Server: ");
    EXPECT_NE(host.Panels[3], "Implementation: ");
    EXPECT_EQ(host.Panels[4].substr(host.Panels[4].size() - 10), " (embeded)");
}

TEST(ConnTest, TcpSuccessSilentAndWithMessage) {
    const std::string server = test::RequireTestServer();
    RecordingHost host;
    // true means no message on success, but the panels must still be filled.
    TestServer(host, LoginRow{server, "SYSDBA", ""}, true); // the default password
    EXPECT_TRUE(host.Messages.empty());
    EXPECT_EQ(host.Panels[2], "Server: " + server);
    EXPECT_NE(host.Panels[4].find("Firebird 3"), std::string::npos) << host.Panels[4];
    EXPECT_EQ(host.Panels[4].find("embeded"), std::string::npos);

    // The local host server text must be shown in the panel as "LocalHost".
    TestServer(host, LoginRow{LocalHostServerText(true), "", test::TestPassword()}, false);
    ASSERT_EQ(host.Messages.size(), 1u);
    const std::string &m = host.Messages[0].Text;
    EXPECT_EQ(m.rfind("TCP connect test successful.\\nImplementation: ", 0), 0u) << m;
    EXPECT_EQ(m.find("embeded"), std::string::npos) << m;
    EXPECT_EQ(host.Panels[2], "Server: LocalHost");
}

// For each case, a successful test first fills the panels. The failing test must then show exactly
// one "err" message with the server's text, reset all three panels to bare labels, write no log
// lines, and throw SilentAbort.
TEST(ConnTest, FailureShowsTheServersTextEmptiesThePanelsAndAbortsSilently) {
    const std::string server = test::RequireTestServer();
    struct Case {
        LoginRow login;
        std::string text;
    };
    for (const Case &c : {Case{{server, "SYSDBA", "wrong"}, "Your user name and password are not defined"},
                          Case{{server + "/3999", "SYSDBA", ""}, "Unable to complete network request"}}) {
        RecordingHost host;
        TestServer(host, LoginRow{server, "", ""}, true); // panels filled by an earlier success
        EXPECT_THROW(TestServer(host, c.login, false), SilentAbort);
        ASSERT_EQ(host.Messages.size(), 1u);
        EXPECT_EQ(host.Messages[0].Kind, "err");
        EXPECT_EQ(host.Messages[0].Text.rfind("ServerConnectError\\n\\n", 0), 0u) << host.Messages[0].Text;
        EXPECT_NE(host.Messages[0].Text.find(c.text), std::string::npos) << host.Messages[0].Text;
        EXPECT_EQ(host.Panels[2], "Server: ");
        EXPECT_EQ(host.Panels[3], "Implementation: ");
        EXPECT_EQ(host.Panels[4], "Version: ");
        EXPECT_TRUE(host.LogLines.empty());
    }
}

TEST(ServiceRetry, OnlyTheAttachedServiceErrorIsRetriedAndOnlyOnce) {
    fb::ServerProperties svc;
    // The empty user name becomes SYSDBA in the service parameters.
    svc.Login = ServiceLoginOf(LoginRow{"", "", ""}, test::TestPassword());
    EXPECT_EQ(svc.Login.Params,
              (std::vector<std::string>{"user_name=SYSDBA", "password=" + test::TestPassword()}));

    int calls = 0;
    // The first call fails with the attached-service error and the second succeeds, so exactly two
    // calls are made, and the service is attached again before the second one.
    ServiceStartWithRetry(svc, [&] {
        if (++calls == 1)
            throw fb::FbError("Cannot perform operation -- service is attached");
    });
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(svc.Active()); // attached again before the second start

    calls = 0;
    // If the retry fails the same way, the error is rethrown after the second call, with no third
    // attempt.
    EXPECT_THROW(ServiceStartWithRetry(svc,
                                       [&] {
                                           ++calls;
                                           throw fb::FbError(
                                               "Cannot perform operation -- service is attached");
                                       }),
                 fb::FbError);
    EXPECT_EQ(calls, 2);

    calls = 0;
    try {
        // Any other error is rethrown after a single call, with its text and GDS code unchanged.
        ServiceStartWithRetry(svc, [&] {
            ++calls;
            throw fb::FbError("I/O error for file x.fbk", -902, 335544344);
        });
        FAIL();
    } catch (const fb::FbError &e) {
        EXPECT_STREQ(e.what(), "I/O error for file x.fbk");
        EXPECT_EQ(e.GdsCode, 335544344);
    }
    EXPECT_EQ(calls, 1);
}
