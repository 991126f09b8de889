/*
 * Checks the lock that allows one running instance per configuration name. A second holder of the
 * same name, and InstanceRunning, both see a held lock, while different names do not collide. The
 * lock is freed when its holder is destroyed or its process dies. Names are escaped into a file in
 * the runtime folder, and a service's lock is group-readable.
 */
#include "app/single_instance.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(SingleInstanceTest, OnePerNameOthersSideBySide)
{
    TestHome home;
    auto first = std::make_unique<SingleInstance>("Store2");
    // The first holder of a name finds no other holder.
    EXPECT_FALSE(first->heldElsewhere());
    EXPECT_TRUE(first->error().empty());

    // flock is per open file description, so a second open in this process
    // behaves like another process.
    SingleInstance same("Store2");
    EXPECT_TRUE(same.heldElsewhere());

    SingleInstance other("Store3");
    EXPECT_FALSE(other.heldElsewhere());
    // An empty name still gets its own lock file, with nothing between the dash and ".lock".
    SingleInstance unnamed("");
    EXPECT_FALSE(unnamed.heldElsewhere());
    EXPECT_NE(unnamed.lockPath().find("Corvane.exe - .lock"), std::string::npos);

    // Destroying the holder releases the lock, so the same name can be taken again.
    first.reset();
    SingleInstance again("Store2");
    EXPECT_FALSE(again.heldElsewhere());
}

TEST(SingleInstanceTest, CrashedHolderDoesNotBlock)
{
    TestHome home;
    // The child takes the lock and exits without running destructors; the kernel drops its flock
    // when the process ends.
    pid_t child = ::fork();
    if (child == 0) {
        SingleInstance held("Crash");
        ::_exit(held.heldElsewhere() ? 1 : 0); // dies without any clean-up
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means the child found the lock free.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    SingleInstance next("Crash");
    EXPECT_FALSE(next.heldElsewhere());
}

TEST(SingleInstanceTest, NamesWithSlashesStayInTheRuntimeFolder)
{
    TestHome home;
    SingleInstance odd("../a/b");
    EXPECT_FALSE(odd.heldElsewhere());
    EXPECT_TRUE(odd.error().empty());
    // Each slash becomes %2F, so the name stays one file inside the runtime folder.
    EXPECT_EQ(odd.lockPath(), home.path() + "/runtime/Corvane.exe - ..%2Fa%2Fb.lock");
}

// Looking never makes a lock file; it finds the one a Corvane holds.
TEST(SingleInstanceTest, LookingMakesNoLockAndSeesTheHolder)
{
    TestHome home;
    const std::string lock = home.path() + "/runtime/Corvane.exe - Store2.lock";
    EXPECT_FALSE(InstanceRunning("Store2"));
    // Looking with InstanceRunning leaves no lock file behind.
    EXPECT_FALSE(PathExists(lock));
    {
        SingleInstance held("Store2");
        EXPECT_TRUE(InstanceRunning("Store2"));
    }
    EXPECT_FALSE(InstanceRunning("Store2"));
}

// A service's lock is open to its group's reading, past the service's umask.
TEST(SingleInstanceTest, AServicesLockItsGroupMayRead)
{
    TestHome home;
    ScopedEnvironment environment;
    // Under umask 077 the file would be 0600; the service case must still get 0640.
    const mode_t oldMask = ::umask(077);
    for (bool service : {false, true}) {
        // With RUNTIME_DIRECTORY set the lock is a service's; with it unset, a user's.
        environment.set("RUNTIME_DIRECTORY", service ? std::optional(home.path() + "/runtime") : std::nullopt);
        SingleInstance held(service ? "Service" : "User");
        struct stat info {};
        ASSERT_EQ(::stat(held.lockPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, service ? 0640u : 0600u) << held.lockPath();
    }
    ::umask(oldMask);
}
