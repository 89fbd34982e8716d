// The device password store over the Secret Service, through libsecret.
// Every call blocks on the session bus: callers run it on a worker thread.

#include "terminal/application/hardware_credential_store.h"

#include <libsecret/secret.h>

namespace terminal::application {
namespace {

// Names the two attributes used for storing and searching: "service" holds the
// HardwareCredentialKey and "account" the username. SECRET_SCHEMA_NONE makes libsecret match the
// schema name as well, so renaming it would hide passwords already stored.
const SecretSchema* Schema() {
    // Static because callers get a pointer to it. The null name ends the attribute list.
    static const SecretSchema schema = {"dev.brisquel.DevicePassword",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Owners that release their GLib object on every path.
struct ServiceRef {
    SecretService* service = nullptr;
    ~ServiceRef() {
        if (service) g_object_unref(service);
    }
};
struct ErrorRef {
    // Has to be null whenever its address goes into a GLib call, which sets an error only in an
    // empty slot.
    GError* error = nullptr;
    ~ErrorRef() {
        if (error) g_error_free(error);
    }
    void Clear() {
        if (error) g_error_free(error);
        error = nullptr;
    }
};
struct AttributesRef {
    // Released without a null check, so it must be given a table.
    GHashTable* table;
    ~AttributesRef() { g_hash_table_unref(table); }
};
struct ItemsRef {
    GList* items = nullptr;
    // A null list counts as empty. Freeing also drops the reference to each item, so a SecretItem
    // taken from the list is good only while this owner lives, and a copied owner would free the
    // list twice.
    ~ItemsRef() { g_list_free_full(items, g_object_unref); }
};

// A fresh connection to the Secret Service with an open session (the shared
// one keeps item states that go stale when the keyring is locked meanwhile);
// null when none answers.
SecretService* OpenService() {
    ErrorRef error;
    // The reason for a failure is freed with `error`; the caller sees only null.
    return secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
}

bool AnyLocked(GList* items) {
    for (GList* i = items; i; i = i->next)
        if (secret_item_get_locked(SECRET_ITEM(i->data))) return true;
    return false;
}

// Every item stored under `attributes`; a failed search leaves its error in `error`.
ItemsRef FindStored(SecretService* service, GHashTable* attributes, ErrorRef& error) {
    // Without the unlock and load flags, locked items come back still locked, no prompt appears,
    // and secrets stay unread until Load asks for one.
    return ItemsRef{secret_service_search_sync(service, Schema(), attributes,
                                               static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr,
                                               &error.error)};
}

// Holds no state: each operation opens its own connection and drops it on return.
// kCredentialUnavailable means the service did not answer or the keyring is locked or missing, so
// a later try may work; kCredentialFailed means bad input, a mismatch or an error from the
// service.
class NativeStore final : public HardwareCredentialStore {
public:
    CredentialResult Load(terminal::model::HardwareConnection const& connection) override {
        CredentialResult result;
        ServiceRef service{OpenService()};
        if (!service.service) return Status(kCredentialUnavailable);
        const std::string key = HardwareCredentialKey(connection);
        // Searches by key without the account, so an item saved for another username is found and
        // refused below instead of being reported as none.
        AttributesRef attributes{secret_attributes_build(Schema(), "service", key.c_str(), nullptr)};
        ErrorRef error;
        ItemsRef found = FindStored(service.service, attributes.table, error);
        if (error.error) return Status(kCredentialFailed);
        if (!found.items) return Status(kCredentialNone);
        if (AnyLocked(found.items)) return Status(kCredentialUnavailable);

        SecretItem* item = SECRET_ITEM(found.items->data);
        GHashTable* stored = secret_item_get_attributes(item);
        const char* account = stored ? static_cast<const char*>(g_hash_table_lookup(stored, "account")) : nullptr;
        // `account` points into `stored`, so the comparison has to come before the table is
        // released.
        const bool sameAccount = account && connection.username == account;
        if (stored) g_hash_table_unref(stored);
        if (!sameAccount) return Status(kCredentialFailed);

        // The search left the secret out, so it is fetched here, for the one item whose account
        // matched.
        if (!secret_item_load_secret_sync(item, nullptr, &error.error)) return Status(kCredentialFailed);
        ::SecretValue* value = secret_item_get_secret(item);
        if (!value) return Status(kCredentialFailed);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // `bytes` belongs to `value` and is used before the unref below. A secret that fails the
        // check leaves `result` as it was constructed, with no secret in it.
        if (bytes && AcceptableDevicePassword(std::string_view(bytes, length))) {
            result.status = kCredentialDone;
            result.secret = DeviceSecret(reinterpret_cast<const unsigned char*>(bytes), length);
        }
        secret_value_unref(value);
        return result;
    }

    CredentialResult Save(terminal::model::HardwareConnection const& connection,
                          DeviceSecret const& secret) override {
        // The same password check as in Load, made before the bus is touched, so nothing is stored
        // that Load would then refuse.
        if (!AcceptableDevicePassword(secret.view()) || connection.host.empty() || connection.username.empty() ||
            connection.port < 1 || connection.port > 65535)
            return Status(kCredentialFailed);
        ServiceRef service{OpenService()};
        if (!service.service) return Status(kCredentialUnavailable);
        // Storing into a locked (or missing) collection would need a prompt.
        ErrorRef error;
        SecretCollection* collection = secret_collection_for_alias_sync(
            service.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error);
        // A missing collection gives null without an error, so the pointer is tested and not
        // `error`.
        const bool usable = collection && !secret_collection_get_locked(collection);
        if (collection) g_object_unref(collection);
        // A failed lookup also returns here, so `error` is still null when the store call below
        // uses it again.
        if (!usable) return Status(kCredentialUnavailable);

        const std::string key = HardwareCredentialKey(connection);
        AttributesRef attributes{secret_attributes_build(Schema(), "service", key.c_str(), "account",
                                                         connection.username.c_str(), nullptr)};
        ::SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                                static_cast<gssize>(secret.size()), "application/octet-stream");
        // The text a keyring manager shows, such as "Brisquel SSH password for pi@board"; searches
        // do not use it.
        const std::string label = "Brisquel SSH password for " + connection.username + "@" + connection.host;
        const gboolean stored = secret_service_store_sync(service.service, Schema(), attributes.table,
                                                          SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                          &error.error);
        secret_value_unref(value);
        return Status(stored ? kCredentialDone : kCredentialFailed);
    }

    CredentialResult Delete(terminal::model::HardwareConnection const& connection) override {
        ServiceRef service{OpenService()};
        if (!service.service) return Status(kCredentialUnavailable);
        const std::string key = HardwareCredentialKey(connection);
        AttributesRef attributes{secret_attributes_build(Schema(), "service", key.c_str(), nullptr)};
        ErrorRef error;
        {
            // The search only serves the checks; its items are released at the end of this block,
            // before the clear.
            ItemsRef found = FindStored(service.service, attributes.table, error);
            if (error.error) return Status(kCredentialFailed);
            if (!found.items) return Status(kCredentialDone);  // never stored counts as done
            // The clear below removes only unlocked items, so a locked one would stay behind while
            // the deletion looked done.
            if (AnyLocked(found.items)) return Status(kCredentialUnavailable);
        }
        // The return value is also false when nothing was removed, so `error` alone decides the
        // outcome.
        secret_service_clear_sync(service.service, Schema(), attributes.table, nullptr, &error.error);
        return Status(error.error ? kCredentialFailed : kCredentialDone);
    }

private:
    static CredentialResult Status(int status) {
        CredentialResult result;
        result.status = status;
        return result;
    }
};

}  // namespace

std::shared_ptr<HardwareCredentialStore> NativeHardwareCredentials() { return std::make_shared<NativeStore>(); }

}  // namespace terminal::application
