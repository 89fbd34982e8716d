/*
 * Parses a Compose configuration, checks it against the isolation rules and edits the same JSON
 * tree in place. IsolateCompose tests the outer shape, then Isolation::Run renames the project,
 * checks includes and top-level resources, and visits each service. Service refuses shared host
 * features and collects pointers to the port entries, which Publish numbers once all services are
 * known. Serialising comes last, so a refusal leaves no half-edited result.
 */
#include "projects/application/compose_environment/compose_isolation.h"

#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace projects::application {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

[[noreturn]] void Refuse(const std::string& message) { throw std::runtime_error(message); }

// A missing member arrives as a null pointer; that and a value of another type both give false, so
// callers can pass if_contains results straight in.
bool IsString(const json::value* value, const char* text) {
    return value && value->is_string() && value->get_string() == text;
}

// Compose prints an empty "ipam" for every network it knows; only an address
// plan of its own (driver, subnets, options) would tie the network to this host.
bool ConfiguresIpam(const json::value* ipam) {
    if (!ipam || ipam->is_null()) return false;
    if (!ipam->is_object()) return true;
    const json::object& members = ipam->get_object();
    return members.contains("driver") || members.contains("config") || members.contains("options");
}

// Anything but the JSON literal false.
bool NotFalse(const json::value& value) { return !(value.is_bool() && !value.get_bool()); }

std::string Text(const json::value& value) {
    const json::string& s = value.as_string();
    return std::string(s.data(), s.size());
}

class Isolation {
public:
    // fs::canonical throws when the checkout does not exist. The path it returns is absolute and
    // has its symbolic links resolved, which the comparison in CheckLocal relies on.
    Isolation(const std::string& checkout, int port)
        : checkout_(fs::canonical(checkout)), project_("brisquel-" + std::to_string(port)), port_(port) {}

    // Publish has to come last, as it needs every port entry that Service has gathered.
    void Run(json::object& root) {
        root["name"] = project_;
        Include(root);
        for (const char* section : {"volumes", "networks"}) Resources(root, section);
        for (const char* section : {"secrets", "configs"}) SecretsOrConfigs(root, section);
        for (auto& [key, value] : root.at("services").as_object())
            Service(std::string(key), value.as_object());
        Publish();
    }

private:
    // Judges where a path leads, not how it is spelled: weakly_canonical follows links in the part
    // that exists and normalises the rest. With the checkout /w/app, "../lib" becomes /w/lib,
    // relative "../lib", and is refused; "src/../data" becomes /w/app/data, relative "data", and
    // passes. The checkout itself gives "." and passes too.
    void CheckLocal(const std::string& text) const {
        fs::path path(text);
        fs::path joined = path.has_root_directory() ? path : fs::path(checkout_.string() + "/" + text);
        fs::path resolved = fs::weakly_canonical(joined);
        fs::path relative = resolved.lexically_relative(checkout_);
        if (relative.empty() || *relative.begin() == "..")
            Refuse("Compose uses a path outside this checkout: " + text +
                   ". Use a checkout-relative path or a named volume.");
    }

    void Include(json::object& root) {
        json::value* include = root.if_contains("include");
        if (!include) return;
        if (!include->is_array()) Refuse("Compose include must be a list of checkout-local files.");
        for (json::value& item : include->get_array()) {
            const json::value* path = &item;
            if (item.is_object()) path = item.get_object().if_contains("path");
            if (!path || !path->is_string()) Refuse("Compose include needs a checkout-local path.");
            CheckLocal(Text(*path));
        }
    }

    void Resources(json::object& root, const char* section) {
        json::value* resources = root.if_contains(section);
        if (!resources || !resources->is_object()) return;
        for (auto& [key, value] : resources->get_object()) {
            std::string name(key);
            // A resource declared without settings is null in JSON; it becomes an object so that
            // it can take a name.
            if (value.is_null()) value = json::object();
            json::object& resource = value.as_object();
            if (const json::value* external = resource.if_contains("external"); external && NotFalse(*external))
                Refuse("Compose external resources must be made checkout-local: " + name);
            if (resource.contains("driver_opts") || ConfiguresIpam(resource.if_contains("ipam")))
                Refuse("Compose resource driver_opts require a checkout-local configuration: " + name);
            if (const json::value* driver = resource.if_contains("driver");
                driver && !IsString(driver, "local") && !IsString(driver, "bridge"))
                Refuse("Compose custom resource drivers need a checkout-local configuration.");
            // Replaces any name the configuration has set, which other checkouts would share: at
            // port 4100 the volume "db" becomes "brisquel-4100-db".
            resource["name"] = project_ + "-" + name;
        }
    }

    void SecretsOrConfigs(json::object& root, const char* section) {
        json::value* entries = root.if_contains(section);
        if (!entries || !entries->is_object()) return;
        for (auto& [key, value] : entries->get_object()) {
            json::object& entry = value.as_object();
            if (const json::value* file = entry.if_contains("file")) CheckLocal(Text(*file));
            if (const json::value* external = entry.if_contains("external"); external && NotFalse(*external))
                Refuse("Compose external secrets/configs need a local configuration.");
        }
    }

    void Service(const std::string& name, json::object& service) {
        // Container names are unique within a Docker daemon, so a fixed one would keep a second
        // checkout from starting; without it Compose derives a name from the project.
        service.erase("container_name");
        // Only "none" may stay: other modes bypass the project's own networks, for example by
        // joining the host's or another container's.
        if (const json::value* mode = service.if_contains("network_mode"); mode && !IsString(mode, "none"))
            Refuse("Compose network_mode must be removed to use an isolated network.");
        for (const char* member : {"pid", "ipc", "uts", "cgroup", "userns_mode"})
            if (IsString(service.if_contains(member), "host"))
                Refuse(std::string("Compose host namespace sharing must be removed for checkout isolation: ") +
                       member);
        if (const json::value* privileged = service.if_contains("privileged");
            privileged && privileged->is_bool() && privileged->get_bool())
            Refuse("Compose privileged containers can access host resources and are not supported in isolated "
                   "checkouts.");
        if (service.contains("devices") || service.contains("device_cgroup_rules"))
            Refuse("Compose host devices are not supported in isolated checkouts.");
        if (service.contains("external_links") || service.contains("volumes_from"))
            Refuse("Compose external_links and volumes_from can share state; use local services and volumes.");

        if (const json::value* volumes = service.if_contains("volumes")) {
            for (const json::value& item : volumes->as_array()) {
                const json::object& mount = item.as_object();
                // A bind source is a host path, while the source of a volume mount is a volume
                // name and must not be resolved as a path.
                if (IsString(&mount.at("type"), "bind")) CheckLocal(Text(mount.at("source")));
            }
        }

        if (const json::value* build = service.if_contains("build")) {
            if (build->is_object()) {
                if (const json::value* context = build->get_object().if_contains("context")) CheckLocal(Text(*context));
                if (build->get_object().contains("additional_contexts"))
                    Refuse("Compose additional build contexts need a checkout-local configuration.");
            } else if (build->is_string()) {
                CheckLocal(Text(*build));
            } else {
                Refuse("Compose build must use a checkout-local directory.");
            }
            // Two checkouts building the same service would otherwise overwrite each other's image
            // under one tag. Services without a build keep the image they name.
            service["image"] = project_ + "-" + name + ":local";
        }

        if (const json::value* extends = service.if_contains("extends"); extends && extends->is_object())
            if (const json::value* file = extends->get_object().if_contains("file")) CheckLocal(Text(*file));

        if (json::value* ports = service.if_contains("ports")) {
            for (json::value& item : ports->as_array()) {
                json::object& entry = item.as_object();
                // The pointer stays valid because entries are later edited in place and no ports
                // array grows or shrinks.
                ports_.push_back(&entry);
                boost::system::error_code ec;
                std::int32_t target = entry.at("target").to_number<std::int32_t>(ec);
                if (ec) Refuse(ec.message());
                const json::value* protocol = entry.if_contains("protocol");
                if (protocol && !IsString(protocol, "tcp") && !IsString(protocol, "udp"))
                    Refuse("Compose port protocol must be tcp or udp.");
                bool tcp = !protocol || IsString(protocol, "tcp");
                // The first TCP port with one of these targets becomes the URL port, in the order
                // of the services and their ports; later matches do not replace it.
                if (!url_entry_ && tcp &&
                    (target == 80 || target == 3000 || target == 5173 || target == 8000 || target == 8080))
                    url_entry_ = &entry;
            }
        }
    }

    // Overwrites the host ports that were configured. With port 4100 and the targets 5432, 8080
    // and UDP 53 in that order, 8080 gets 4100 as the URL port, then 5432 gets 4101 and 53 gets
    // 4102. The limit of ten keeps the last number at port + 9.
    void Publish() {
        if (ports_.empty() || ports_.size() > 10)
            Refuse("Compose must publish between one and ten ports. The first HTTP port becomes the environment "
                   "URL.");
        // None of the preferred targets was found, so the first TCP port of any number serves; the
        // URL is plain http, which needs TCP.
        if (!url_entry_) {
            for (json::object* entry : ports_) {
                const json::value* protocol = entry->if_contains("protocol");
                if (!protocol || IsString(protocol, "tcp")) {
                    url_entry_ = entry;
                    break;
                }
            }
        }
        if (!url_entry_) Refuse("Compose must publish at least one TCP port for the environment URL.");
        (*url_entry_)["published"] = std::to_string(port_);
        int next = port_ + 1;
        for (json::object* entry : ports_) {
            (*entry)["host_ip"] = "127.0.0.1";
            if (entry != url_entry_) (*entry)["published"] = std::to_string(next++);
        }
    }

    fs::path checkout_;
    std::string project_;
    int port_;
    // Port entries inside the JSON tree, in document order and not owned; the tree must outlive
    // their use here.
    std::vector<json::object*> ports_;
    json::object* url_entry_ = nullptr;
};

}  // namespace

std::string IsolateCompose(const std::string& compose_json, const std::string& checkout, int port) {
    boost::system::error_code ec;
    json::value document = json::parse(compose_json, ec);
    if (ec) Refuse(ec.message());
    if (!document.is_object()) Refuse("Compose configuration must be an object.");
    json::object& root = document.get_object();
    const json::value* services = root.if_contains("services");
    if (!services || !services->is_object() || services->get_object().empty())
        Refuse("Compose must define at least one service.");
    Isolation isolation(checkout, port);
    isolation.Run(root);
    return json::serialize(document);
}

}  // namespace projects::application
