/*
 * Evaluates scripts against localStorage kept in one file per app, inside a temporary folder that
 * belongs to the running test. The fixture turns on the storage module and names the file for its
 * own context. Tests then run scripts there, build further contexts on the same or another app's
 * file, or call restart and read back what was written. A context needs both steps, module and
 * file, before a script can touch localStorage. One test writes from a forked child instead, to
 * see what survives a kill.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "support.h"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

class WebStorageTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The process id keeps test programs running side by side apart, and the counter separates
        // tests within one process: for process 4711, "vesk-storage-4711-0", then
        // "vesk-storage-4711-1".
        dir_ = fs::temp_directory_path() / fmt::format("vesk-storage-{}-{}", getpid(), counter_++);
        // Process ids are reused, so a run that ended before its TearDown may have left a folder
        // of this name; old items would upset the length checks.
        fs::remove_all(dir_);
        enable({"storage"});
        set_local_storage_file(context_, file("app-a"));
    }
    void TearDown() override {
        RuntimeTest::TearDown();
        fs::remove_all(dir_);
    }

    fs::path file(std::string_view app) const { return dir_ / app / kLocalStorageFileName; }

    // A fresh runtime and context on `app`'s file, as after a host restart.
    void restart(std::string_view app) {
        // The context goes before the runtime it came from, and both go before the new runtime is
        // made, so the items read afterwards come from the file and not from the old host's
        // memory.
        context_.release();
        runtime_.reset();
        auto runtime = Runtime::create();
        ASSERT_TRUE(runtime);
        runtime_ = std::move(*runtime);
        auto context = runtime_->new_context();
        ASSERT_TRUE(context);
        context_ = *context;
        enable({"storage"});
        set_local_storage_file(context_, file(app));
    }

    fs::path dir_;
    static inline int counter_ = 0;
};

TEST_F(WebStorageTest, ItemsAndOrder) {
    // Keys come back sorted, not in insertion order: "b", "a" and "" are stored in that order, yet
    // key(0) to key(2) give "", "a", "b". Setting "b" again replaces its value, so the length
    // stays 3. map(String) makes a null visible as "null"; join alone would print it as nothing,
    // like the empty key.
    EXPECT_EQ(eval_string("localStorage.setItem('b', 2); localStorage.setItem('a', {toString() { return 'one'; }});"
                          "localStorage.setItem('', 'empty key'); localStorage.setItem('b', 'two');"
                          "[localStorage.length, localStorage.getItem('a'), localStorage.getItem('b'), localStorage.getItem(''),"
                          " localStorage.getItem('missing'), localStorage.key(0), localStorage.key(1), localStorage.key(2),"
                          " localStorage.key(3), localStorage.key(-1)].map(String).join('|')"),
              "3|one|two|empty key|null||a|b|null|null");
    // Removing an absent key does nothing, so "" and "b" remain and the count is 2. The last field
    // is empty because join prints null as an empty string.
    EXPECT_EQ(eval_string("localStorage.removeItem('a'); localStorage.removeItem('nothing');"
                          "const before = localStorage.length; localStorage.clear();"
                          "[before, localStorage.length, localStorage.getItem('b')].join()"),
              "2,0,");
    // Keys past the store's key limit, and text outside ASCII.
    EXPECT_EQ(eval_string("const long = 'k'.repeat(600) + '\\u00e9'; const other = 'k'.repeat(600) + 'x';"
                          "localStorage.setItem(long, 'v\\u{1F600}'); localStorage.setItem(other, 'w');"
                          "[localStorage.getItem(long) === 'v\\u{1F600}', localStorage.getItem(other), localStorage.length,"
                          " [localStorage.key(0), localStorage.key(1)].sort().join() === [long, other].sort().join()].join()"),
              "true,w,2,true");
    // setItem needs two arguments. The value of the catch block becomes the script's result, so a
    // call that did not throw would not give "true".
    EXPECT_EQ(eval_string("try { localStorage.setItem('x') } catch (e) { e instanceof TypeError }"), "true");
    EXPECT_EQ(eval_string("try { new Storage() } catch (e) { e instanceof TypeError }"), "true");
    EXPECT_EQ(eval_string("Object.keys(globalThis).includes('localStorage')"), "false");
}

TEST_F(WebStorageTest, WithoutALocationItThrowsSecurityError) {
    // The fixture's context already has a file, so this needs a context that gets the module but
    // no location. Merely reading the name localStorage throws, before any method is called.
    auto other = runtime_->new_context();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->enable_modules({"storage"}));
    auto thrown = other->eval("try { localStorage; 'no' } catch (e) { e.name }");
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->to_string().value_or(""), "SecurityError");
}

TEST_F(WebStorageTest, SurvivesARestart) {
    // The 700-character key is past the store's key limit, so this covers long keys across a
    // restart as well as short ones.
    eval("localStorage.setItem('theme', 'dark'); localStorage.setItem('k'.repeat(700), 'long');");
    restart("app-a");
    EXPECT_EQ(eval_string("[localStorage.getItem('theme'), localStorage.getItem('k'.repeat(700)), localStorage.length].join()"),
              "dark,long,2");
}

TEST_F(WebStorageTest, QuotaRefusesAndKeepsEarlierData) {
    const auto mib = std::to_string(1024 * 1024);
    // One item of 3 MiB fits and a second, making 6 MiB, does not. The refused item leaves no
    // trace: getItem gives null, printed as an empty field, and the length stays 1. The string is
    // kept on globalThis so that the next script can use it too.
    EXPECT_EQ(eval_string("globalThis.big = 'x'.repeat(3 * " + mib + "); localStorage.setItem('first', big);"
                          "let error; try { localStorage.setItem('second', big) } catch (e) { error = e }"
                          "[error.name, error.code, error instanceof DOMException, localStorage.getItem('first') === big,"
                          " localStorage.getItem('second'), localStorage.length].join()"),
              "QuotaExceededError,22,true,true,,1");
    // Replacing an item counts only the difference; removing frees room.
    EXPECT_EQ(eval_string("localStorage.setItem('first', big + 'y'); localStorage.removeItem('first');"
                          "localStorage.setItem('second', big); localStorage.getItem('second').length"),
              std::to_string(3 * 1024 * 1024));
    // The size is counted again from the file after a restart.
    restart("app-a");
    // The file still holds 3 MiB under "second", so 3 MiB more is refused only if the new runtime
    // knows that size. The string is built again because globalThis.big went with the old runtime.
    EXPECT_EQ(eval_string("try { localStorage.setItem('third', 'x'.repeat(3 * " + mib + ")); 'stored' } catch (e) { e.name }"),
              "QuotaExceededError");
}

TEST_F(WebStorageTest, AppsDoNotShareItems) {
    eval("localStorage.setItem('owner', 'a')");
    auto other = runtime_->new_context();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->enable_modules({"storage"}));
    set_local_storage_file(*other, file("app-b"));
    // "before" is null and prints as an empty field, and the length counts only this app's own
    // item, hence ",1".
    auto seen = other->eval("const before = localStorage.getItem('owner'); localStorage.setItem('owner', 'b');"
                            "[before, localStorage.length].join()");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->to_string().value_or(""), ",1");
    // Read after the other app wrote the same key, which shows that its write did not replace this
    // one.
    EXPECT_EQ(eval_string("localStorage.getItem('owner')"), "a");
    // A second context on the same app's file shares its items.
    auto twin = runtime_->new_context();
    ASSERT_TRUE(twin);
    ASSERT_TRUE(twin->enable_modules({"storage"}));
    set_local_storage_file(*twin, file("app-a"));
    auto shared = twin->eval("localStorage.getItem('owner')");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->to_string().value_or(""), "a");
}

// Each setItem is committed on its own: a process killed right after the
// second write keeps both.
TEST_F(WebStorageTest, KilledHostKeepsCommittedWrites) {
    // Dropped before the fork so that the child does not inherit a live runtime, and the parent
    // has none while the child writes.
    context_.release();
    runtime_.reset();
    const fs::path target = file("app-killed");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child that hangs is ended by SIGALRM after 20 seconds; otherwise waitpid below would
        // block for good.
        alarm(20);
        auto runtime = Runtime::create();
        // _exit leaves without running the parent's exit handlers or returning into the test
        // runner. Each step has its own code, which the parent prints on failure.
        if (!runtime) _exit(2);
        auto context = (*runtime)->new_context();
        if (!context || !context->enable_modules({"storage"})) _exit(3);
        set_local_storage_file(*context, target);
        if (!context->eval("localStorage.setItem('one', '1'); localStorage.setItem('two', '2');")) _exit(4);
        // SIGKILL cannot be caught, so no destructor or closing flush runs, and the file holds
        // just what the setItem calls had already put there.
        raise(SIGKILL);
        _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    restart("app-killed");
    EXPECT_EQ(eval_string("[localStorage.getItem('one'), localStorage.getItem('two')].join()"), "1,2");
}

}  // namespace
}  // namespace vesk::testing
