/*
 * Checks the pppd option helpers. PppOptionWords splits option text into words with pppd's quotes,
 * comments, escapes and line continuations. PppQuoted must round-trip any value through that
 * reader on one line. ConnectWithPhone puts a number into a chat command's -T argument.
 * ListPeerEntries and ReadPeerEntry read the peer files that DialUpWorld writes.
 */
#include "dialup_fixture.h"
#include "transports/ppp_links.h"

#include <gtest/gtest.h>

using Words = std::vector<std::string>;

TEST(PppOptions, WordsAsPppdReadsThem)
{
    struct Case {
        std::string text;
        Words words;
    } cases[] = {
        {"user \"a b\"  password 'x y'\n", {"user", "a b", "password", "x y"}},
        {"# a comment\nnoauth # another\ncrtscts", {"noauth", "crtscts"}},
        {"password \"q\\\"\\\\\\101\\s\"", {"password", "q\"\\A "}},
        {"connect \"chat -T 555\\\n0100\"", {"connect", "chat -T 5550100"}},
        {"/dev/ttyS0 115200\n", {"/dev/ttyS0", "115200"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PppOptionWords(c.text), c.words) << c.text;
}

TEST(PppOptions, QuotedValuesReadBackUnchanged)
{
    for (const std::string value : {"", "plain", "two words", "q\"uote", "back\\slash", "line\nbreak", "tab\there",
                                    "# not a comment", "'single'"}) {
        // Each value is quoted as a password option and read back, so the second word must equal
        // the original value.
        Words words = PppOptionWords("password " + PppQuoted(value) + "\n");
        ASSERT_EQ(words.size(), 2u) << value;
        EXPECT_EQ(words[1], value);
        // The quoted form must never hold a raw newline, even for 'line\nbreak'.
        EXPECT_EQ(PppQuoted(value).find('\n'), std::string::npos);
    }
}

TEST(PppOptions, PhoneNumberGoesIntoTheChatScript)
{
    struct Case {
        std::string connect, phone, result;
    } cases[] = {
        {"/usr/sbin/chat -v -f /etc/chatscripts/isp -T 5550100", "5550199",
         "/usr/sbin/chat -v -f /etc/chatscripts/isp -T 5550199"},
        {"chat -f script -T5550100", "9,5550199", "chat -f script -T9,5550199"},
        {"chat -f script -T 1", "555 0199", "chat -f script -T '555 0199'"},
        {"chat -f script", "5550199", ""},  // nowhere to put it
    };
    // The number replaces whatever follows -T, with or without a space between them. A number
    // containing a space is single-quoted, and a command without -T yields an empty string.
    for (const Case& c : cases)
        EXPECT_EQ(ConnectWithPhone(c.connect, c.phone), c.result) << c.connect;
}

TEST(PppOptions, EntryReadFromItsPeerFile)
{
    TestHome home;
    DialUpWorld world(home);
    world.writePeer("provider", kProviderEntry);
    world.writePeer("other", "ttyUSB1\nlinkname other\n");
    // Expected in name order, not in the order the entries were written.
    EXPECT_EQ(ListPeerEntries(), (Words{"other", "provider"}));

    PeerEntry entry;
    ASSERT_TRUE(ReadPeerEntry("provider", entry));
    EXPECT_EQ(entry.user, "entryuser");
    EXPECT_EQ(entry.password, "stored-secret");
    EXPECT_EQ(entry.phone, "5550100");
    EXPECT_EQ(entry.device, "/dev/ttyS0");
    ASSERT_TRUE(ReadPeerEntry("other", entry));
    // The bare ttyUSB1 line of the second entry is read back with /dev/ in front of it.
    EXPECT_EQ(entry.device, "/dev/ttyUSB1");
    EXPECT_EQ(entry.linkname, "other");
    // An empty name, and names that would climb out of the peers folder, are refused just like a
    // missing entry.
    for (const char* name : {"missing", "", "../provider", ".."})
        EXPECT_FALSE(ReadPeerEntry(name, entry)) << name;
}
