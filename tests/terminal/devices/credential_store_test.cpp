/*
 * Checks how device passwords are keyed, limited, stored and fetched in the background. Key and
 * task tests run in this process, the task test against a fake store that waits for a gate. The
 * native store takes its bus from the environment, so outer tests run this binary again with a
 * filter and their own variables, and the inner tests skip themselves unless they find their
 * marker. A status of 0 means done, 1 nothing stored, 2 no usable secret service and 3 a refusal
 * or failure.
 */
#include "terminal/application/hardware_credential_store.h"

#include "device_test_support.h"
#include "support/session_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <libsecret/secret.h>
#include <thread>

using namespace std::chrono_literals;
using namespace terminal::application;
using terminal::model::HardwareConnection;

namespace {

HardwareConnection Connection(std::string host = "pi.local", std::string user = "pi", int port = 22) {
    HardwareConnection c;
    c.host = std::move(host);
    c.username = std::move(user);
    c.port = port;
    return c;
}

DeviceSecret Secret(const std::string& text) {
    return DeviceSecret(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Runs this test binary again with `filter`, with the given environment,
// through the shell text `wrapper` when there is one.
devicetest::Run RunSelf(const std::string& wrapper, const std::string& filter,
                        std::vector<std::pair<std::string, std::string>> env) {
    char self[4096];
    // readlink adds no closing null byte, so one byte is held back for it. A failure returns -1
    // and leaves an empty path.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    std::vector<std::string> argv;
    // After -c and its text, sh takes the next argument as $0 and the rest as "$@". A wrapper
    // ending in exec "$0" "$@" thus turns into the test binary with its filter.
    if (!wrapper.empty()) argv = {"sh", "-c", wrapper};
    argv.push_back(self);
    argv.push_back("--gtest_filter=" + filter);
    return devicetest::RunProgram(argv, "", env, 120);
}

// Only the presence of the variable counts, not its value.
bool Inside(const char* variable) { return std::getenv(variable) != nullptr; }

}  // namespace

TEST(CredentialKey, NormalisesTheHostAndPrefixesLengths) {
    const std::string prefix = kHardwareCredentialPrefix;
    // Calling back() on an empty string is undefined, so the test must stop here in that case.
    ASSERT_FALSE(prefix.empty());
    EXPECT_EQ(prefix.back(), '/');
    // The host is lower-cased and loses its trailing dot, so "Pi.Local." becomes "pi.local" with
    // length 8. The port follows, then the user with its own length.
    EXPECT_EQ(HardwareCredentialKey(Connection("Pi.Local.")), prefix + "8:pi.local/22/2:pi");
    EXPECT_EQ(HardwareCredentialKey(Connection("pi.local")), HardwareCredentialKey(Connection("Pi.Local.")));
    // The user name keeps its capital, unlike a host. The colons of the address do no harm, as the
    // 12 before it says where the host ends.
    EXPECT_EQ(HardwareCredentialKey(Connection("fe80::1%eth0", "Admin", 2222)), prefix + "12:fe80::1%eth0/2222/5:Admin");
    // Lengths keep a ':' or '/' in the host from running into the user.
    EXPECT_NE(HardwareCredentialKey(Connection("a/22/1:b", "c")), HardwareCredentialKey(Connection("a", "b")));
}

TEST(CredentialKey, SecretFromTextWipesTheTextAndAcceptableLimits) {
    // The accented letter takes two bytes, which must come through unchanged. The string is a
    // variable because the call empties its argument.
    std::string typed = "caf\xc3\xa9 pass";
    DeviceSecret secret = SecretFromText(typed);
    EXPECT_EQ(secret.view(), "caf\xc3\xa9 pass");
    EXPECT_TRUE(typed.empty());
    // The limit counts bytes: 1023 is the longest password accepted.
    EXPECT_TRUE(AcceptableDevicePassword(std::string(1023, 'x')));
    EXPECT_FALSE(AcceptableDevicePassword(std::string(1024, 'x')));
    EXPECT_FALSE(AcceptableDevicePassword(""));
    EXPECT_FALSE(AcceptableDevicePassword("pw\n"));
    EXPECT_FALSE(AcceptableDevicePassword("p\rw"));
    // The explicit length keeps the null byte and what follows it. Built from the bare literal,
    // the string would be just "p" and would be acceptable.
    EXPECT_FALSE(AcceptableDevicePassword(std::string("p\0w", 3)));
}

namespace {

// A store that answers only when released, and counts what it was asked.
class GatedStore : public HardwareCredentialStore {
public:
    CredentialResult Load(HardwareConnection const&) override {
        Wait();
        CredentialResult r;
        r.status = 0;
        r.secret = Secret("from-store");
        return r;
    }
    CredentialResult Save(HardwareConnection const&, DeviceSecret const& secret) override {
        Wait();
        saved = std::string(secret.view());
        return {0, {}};
    }
    CredentialResult Delete(HardwareConnection const&) override {
        Wait();
        // Thrown on purpose, to show that a task turns an exception of its store into a status.
        throw std::runtime_error("store broke");
    }
    void Release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        // Several tasks may wait at this one gate, so all of them are woken. The gate stays open
        // afterwards, and later calls pass straight through.
        cv.notify_all();
    }
    // Written on the task's thread without the lock, so a test reads it only after Poll has handed
    // out the result of the save.
    std::string saved;

private:
    void Wait() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return open; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
};

// Gives up after 500 tries of 10 ms, about five seconds, and then returns the result as it stands,
// so a hung task fails the caller's checks instead of blocking the run.
CredentialResult PollUntilDone(CredentialTask& task) {
    CredentialResult result;
    for (int i = 0; i < 500 && !task.Poll(result); ++i) std::this_thread::sleep_for(10ms);
    return result;
}

}  // namespace

TEST(CredentialTask, PollHandsTheResultOutOnce) {
    auto store = std::make_shared<GatedStore>();
    auto load = CredentialTask::Start(store, CredentialTask::Load, Connection(), {});
    auto save = CredentialTask::Start(store, CredentialTask::Save, Connection(), Secret("typed"));
    auto other = CredentialTask::Start(store, static_cast<CredentialTask::Operation>(7), Connection(), {});
    CredentialResult result;
    // A marker value: while the gate is closed, Poll must return false and leave the caller's
    // result untouched.
    result.status = 42;
    EXPECT_FALSE(load->Poll(result));
    EXPECT_EQ(result.status, 42);
    store->Release();

    result = PollUntilDone(*load);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.secret.view(), "from-store");
    // The result, with its secret, is given away by the first successful Poll, so a second one
    // finds nothing.
    EXPECT_FALSE(load->Poll(result));

    EXPECT_EQ(PollUntilDone(*save).status, 0);
    // Shows that the secret given to Start reached the store through the task.
    EXPECT_EQ(store->saved, "typed");
    const CredentialResult failed = PollUntilDone(*other);  // any other operation deletes; the store threw
    EXPECT_EQ(failed.status, 3);
    EXPECT_TRUE(failed.secret.empty());
}

TEST(CredentialStoreKeyring, RealSecretServiceInAPrivateSession) {
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "needs gnome-keyring-daemon";
    // A bus of the test's own, with a keyring the test starts on it. The bus
    // starts nothing by itself, so the test begins once the keyring has
    // taken its name.
    testsupport::SessionBus bus;
    ASSERT_TRUE(bus.Started());
    // The keyring is unlocked with a password from standard input. The loop then asks up to 200
    // times, 0.05 seconds apart, whether the service name has an owner, and the tests start after
    // that even if it never got one.
    auto run = RunSelf("printf brisquel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                       "for i in $(seq 200); do dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                       "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets "
                       "2>/dev/null | grep -q true && break; sleep 0.05; done && exec \"$0\" \"$@\"",
                       "KeyringInside.*",
                       {{"BRISQUEL_TEST_KEYRING", "1"},
                        {"DBUS_SESSION_BUS_ADDRESS", bus.Address()},
                        {"BRISQUEL_TEST_SESSION_BUS", bus.Address()}});
    EXPECT_EQ(run.status, 0) << run.output;
    // An exit status of 0 is not enough, since skipped tests and a filter that matches nothing end
    // that way too. The count shows that both inner tests really ran.
    EXPECT_NE(run.output.find("[  PASSED  ] 2 tests"), std::string::npos) << run.output;
}

TEST(CredentialStoreKeyring, NoSecretServiceIsUnavailable) {
    // No wrapper is needed here: the bus address names a socket that does not exist, so connecting
    // fails at once.
    auto run = RunSelf("", "NoSecretService.*",
                       {{"BRISQUEL_TEST_NOBUS", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(NoSecretService, EveryOperationIsStatusTwo) {
    if (!Inside("BRISQUEL_TEST_NOBUS")) GTEST_SKIP() << "runs inside its own process";
    auto store = NativeHardwareCredentials();
    EXPECT_EQ(store->Load(Connection()).status, 2);
    EXPECT_EQ(store->Save(Connection(), Secret("pw")).status, 2);
    EXPECT_EQ(store->Delete(Connection()).status, 2);
}

namespace {

// An entry written behind the store's back, as another program might.
void StoreRaw(const std::string& service, const std::string& account, const std::string& secret) {
    // The key goes into "service" and the user into "account", the attributes under which the
    // store's own entries are found. The null name ends the list.
    static const SecretSchema schema = {"dev.brisquel.DevicePassword",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_binary_sync(
        &schema, SECRET_COLLECTION_DEFAULT, "raw",
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream"), nullptr,
        &error, "service", service.c_str(), "account", account.c_str(), nullptr));
}

}  // namespace

TEST(KeyringInside, SaveLoadDeleteAndRefusals) {
    if (!Inside("BRISQUEL_TEST_KEYRING")) GTEST_SKIP() << "runs inside a private session bus";
    auto store = NativeHardwareCredentials();
    const HardwareConnection board = Connection("Pi.Local.");
    EXPECT_EQ(store->Load(board).status, 1);
    EXPECT_EQ(store->Delete(board).status, 0);  // never stored counts as done

    const std::string longest(1023, 'k');
    EXPECT_EQ(store->Save(board, Secret(longest)).status, 0);
    // Saved as "Pi.Local." and loaded as "pi.local": both spellings give the same key and so the
    // same entry.
    CredentialResult loaded = store->Load(Connection("pi.local"));
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.secret.view(), longest);
    EXPECT_EQ(store->Save(board, Secret("second")).status, 0);  // replaces
    EXPECT_EQ(store->Load(board).secret.view(), "second");
    // The port is part of the key, so the same host and user on port 2222 have no password.
    EXPECT_EQ(store->Load(Connection("pi.local", "pi", 2222)).status, 1);

    struct Refused { const char* name; HardwareConnection c; std::string secret; };
    for (const Refused& r : {Refused{"1024 bytes", board, std::string(1024, 'k')},
                             Refused{"trailing newline", board, "pw\n"}, Refused{"empty", board, ""},
                             Refused{"no host", Connection(""), "pw"}, Refused{"no user", Connection("h", ""), "pw"},
                             Refused{"port 0", Connection("h", "u", 0), "pw"}})
        EXPECT_EQ(store->Save(r.c, Secret(r.secret)).status, 3) << r.name;
    // The refused saves for this same board must not have removed or changed the password stored
    // before them.
    EXPECT_EQ(store->Load(board).secret.view(), "second");

    EXPECT_EQ(store->Delete(board).status, 0);
    EXPECT_EQ(store->Load(board).status, 1);

    // Entries under our name that another account owns, or that hold an
    // unusable password, are failures, not absences.
    const HardwareConnection other = Connection("nas.local", "admin");
    // The entry has the right key but the wrong account, so loading reports 3 and not the 1 of a
    // missing entry.
    StoreRaw(HardwareCredentialKey(other), "someone-else", "pw");
    EXPECT_EQ(store->Load(other).status, 3);
    const HardwareConnection broken = Connection("old.local", "me");
    // Save would refuse this text because of its line feed, so it has to be written directly to
    // test what Load does with it.
    StoreRaw(HardwareCredentialKey(broken), "me", "line\nbreak");
    EXPECT_EQ(store->Load(broken).status, 3);
}

// Leaves the collection locked. Tests of a suite run in the order they are defined, so this one
// has to stay behind the test above, which shares the keyring and needs it open.
TEST(KeyringInside, LockedCollectionIsUnavailable) {
    if (!Inside("BRISQUEL_TEST_KEYRING")) GTEST_SKIP() << "runs inside a private session bus";
    auto store = NativeHardwareCredentials();
    // Succeeds while the collection is open, so the status 2 further down can only come from the
    // lock.
    ASSERT_EQ(store->Save(Connection(), Secret("pw")).status, 0);
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    // The message is read only when the check fails, which is when error is not null.
    ASSERT_EQ(error, nullptr) << error->message;
    // A password is stored, yet the result is 2 and not 1: a locked keyring must not look like a
    // missing password.
    EXPECT_EQ(store->Load(Connection()).status, 2);
    EXPECT_EQ(store->Save(Connection(), Secret("pw2")).status, 2);
    EXPECT_EQ(store->Delete(Connection()).status, 2);
}
