/*
 * Runs a dns_sd browse for one service type on a thread of its own. A browse callback creates one
 * Instance per name, type, domain and interface and starts its resolve. Resolving starts A and
 * AAAA queries for the host, and the address replies fill the service's list and emit Resolved
 * events into the channel. Every active reference sits in `live`, which the poll loop turns into
 * its poll set on each pass, next to a wake eventfd. Callbacks run only inside
 * DNSServiceProcessResult, which only that thread calls, and the destructor wakes and joins the
 * thread before it deallocates any reference.
 */
#include "orvo/sockets/mdns_browser.hpp"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <thread>

#include "orvo/common/log.hpp"
#include "orvo/sockets/fd.hpp"

namespace orvo_sockets {

namespace {

constexpr std::string_view MDNS_TARGET = "orvo_sockets::mdns";

// Codes not listed here fall back to the generic "error". The numeric code is appended in every
// case.
std::string describe(DNSServiceErrorType error) {
  const char* name = "error";
  switch (error) {
    case kDNSServiceErr_Unknown:
      name = "unknown error (is the mDNS daemon running?)";
      break;
    case kDNSServiceErr_NoMemory:
      name = "out of memory";
      break;
    case kDNSServiceErr_BadParam:
      name = "bad parameter";
      break;
    case kDNSServiceErr_Unsupported:
      name = "unsupported";
      break;
    case kDNSServiceErr_NotInitialized:
      name = "not initialized";
      break;
    case kDNSServiceErr_Incompatible:
      name = "client library incompatible with the daemon";
      break;
    default:
      break;
  }
  return std::string(name) + " (" + std::to_string(error) + ")";
}

// Owns one DNSServiceRef. Move assignment swaps, so the previously held reference moves into the
// source object and is deallocated when that object dies. release relies on this when it assigns a
// fresh Ref.
struct Ref {
  DNSServiceRef ref = nullptr;
  Ref() = default;
  Ref(Ref&& other) noexcept : ref(std::exchange(other.ref, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    std::swap(ref, other.ref);
    return *this;
  }
  ~Ref() {
    if (ref) DNSServiceRefDeallocate(ref);
  }
};

}  // namespace

struct MdnsBrowser::Impl {
  // One service instance on one interface.
  struct Instance {
    // The resolve and address callbacks receive only the Instance as context; this pointer lets
    // them reach the browser.
    Impl* owner = nullptr;
    std::string name, type, domain;
    std::uint32_t interface_index = 0;
    Ref resolve;
    // The host that the current A and AAAA queries were started for.
    std::string queried_host;
    Ref query_a, query_aaaa;
    MdnsService service;
  };

  orvo::Sender<MdnsEvent> events;
  Ref browse;
  Fd wake;  // an eventfd that ends the thread
  // unique_ptr keeps each Instance at a fixed address, which its dns_sd callbacks hold as their
  // context.
  std::map<std::string, std::unique_ptr<Instance>> instances;
  // The references whose sockets poll_loop waits on. track adds a reference once it has started,
  // and release removes it before deallocating it.
  std::set<DNSServiceRef> live;
  // Set when the browse fails or the event receiver is gone; poll_loop stops at its next check.
  bool failed = false;
  std::thread thread;

  void track(Ref& ref) { live.insert(ref.ref); }
  void release(Ref& ref) {
    live.erase(ref.ref);
    ref = Ref();
  }

  void emit(MdnsEvent::Kind kind, const MdnsService& service) {
    if (!events.send(MdnsEvent{kind, service})) failed = true;  // nobody listens any more
  }

  // The NUL separators keep fields from running together: name "ab" with type "c" differs from
  // name "a" with type "bc". Because the interface index is part of the key, a service seen on two
  // interfaces becomes two instances.
  static std::string key_of(const char* name, const char* type, const char* domain,
                            std::uint32_t interface_index) {
    return std::string(name) + '\0' + type + '\0' + domain + '\0' + std::to_string(interface_index);
  }

  static void DNSSD_API on_browse(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface_index,
                                  DNSServiceErrorType error, const char* name, const char* type,
                                  const char* domain, void* context) {
    auto* self = static_cast<Impl*>(context);
    if (error != kDNSServiceErr_NoError) {
      orvo::log::warn(MDNS_TARGET, "mDNS browsing failed: {}", describe(error));
      self->failed = true;
      return;
    }
    const std::string key = key_of(name, type, domain, interface_index);
    // Without the Add flag the instance has gone. Its last known service goes out as a Removed
    // event, then its references are released and it is dropped. A removal of an unknown key is
    // ignored.
    if (!(flags & kDNSServiceFlagsAdd)) {
      auto found = self->instances.find(key);
      if (found == self->instances.end()) return;
      self->emit(MdnsEvent::Kind::Removed, found->second->service);
      self->forget(*found->second);
      self->instances.erase(found);
      return;
    }
    if (self->instances.contains(key)) return;
    auto instance = std::make_unique<Instance>();
    instance->owner = self;
    instance->name = name;
    instance->type = type;
    instance->domain = domain;
    instance->interface_index = interface_index;
    instance->service.instance = name;
    const DNSServiceErrorType started = DNSServiceResolve(&instance->resolve.ref, 0, interface_index, name,
                                                          type, domain, &Impl::on_resolve, instance.get());
    // The instance is not stored, so a later Add for the same key tries the resolve again.
    if (started != kDNSServiceErr_NoError) {
      orvo::log::warn(MDNS_TARGET, "Cannot resolve mDNS service {}: {}", name, describe(started));
      return;
    }
    self->track(instance->resolve);
    self->instances.emplace(key, std::move(instance));
  }

  static void DNSSD_API on_resolve(DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType error,
                                   const char*, const char* host, std::uint16_t port_network_order,
                                   std::uint16_t txt_length, const unsigned char* txt, void* context) {
    auto* instance = static_cast<Instance*>(context);
    Impl* self = instance->owner;
    if (error != kDNSServiceErr_NoError) {
      orvo::log::warn(MDNS_TARGET, "Cannot resolve mDNS service {}: {}", instance->name, describe(error));
      return;
    }
    MdnsService& service = instance->service;
    service.host_name = host;
    service.port = ntohs(port_network_order);
    service.properties.clear();
    const std::uint16_t count = TXTRecordGetCount(txt_length, txt);
    for (std::uint16_t i = 0; i < count; ++i) {
      // 256 bytes hold the longest TXT key plus its terminator. An item that cannot be read is
      // skipped.
      char key[256] = {};
      std::uint8_t value_length = 0;
      const void* value = nullptr;
      if (TXTRecordGetItemAtIndex(txt_length, txt, i, sizeof key, key, &value_length, &value) !=
          kDNSServiceErr_NoError)
        continue;
      service.properties[key] =
          value ? std::string(static_cast<const char*>(value), value_length) : std::string();
    }
    // A new host makes the known addresses stale. The old queries are released and the list is
    // cleared before queries for the new host start. A query that fails to start is logged, and
    // the other one still runs.
    if (instance->queried_host != service.host_name) {
      self->release(instance->query_a);
      self->release(instance->query_aaaa);
      service.addresses.clear();
      instance->queried_host = service.host_name;
      for (auto [ref, type] : {std::pair{&instance->query_a, kDNSServiceType_A},
                               std::pair{&instance->query_aaaa, kDNSServiceType_AAAA}}) {
        const DNSServiceErrorType started =
            DNSServiceQueryRecord(&ref->ref, 0, instance->interface_index, host, type, kDNSServiceClass_IN,
                                  &Impl::on_address, instance);
        if (started == kDNSServiceErr_NoError)
          self->track(*ref);
        else
          orvo::log::warn(MDNS_TARGET, "Cannot look up the address of {}: {}", host, describe(started));
      }
    }
    // On a first resolve the list is still empty, so the Resolved event comes later from
    // on_address. A resolve that finds addresses already known reports the new properties at once.
    if (!service.addresses.empty()) self->emit(MdnsEvent::Kind::Resolved, service);
  }

  static void DNSSD_API on_address(DNSServiceRef, DNSServiceFlags flags, std::uint32_t,
                                   DNSServiceErrorType error, const char*, std::uint16_t type, std::uint16_t,
                                   std::uint16_t length, const void* data, std::uint32_t, void* context) {
    auto* instance = static_cast<Instance*>(context);
    if (error != kDNSServiceErr_NoError) return;
    orvo_net::IpAddress address;
    if (type == kDNSServiceType_A && length == 4) {
      std::array<std::uint8_t, 4> octets{};
      std::memcpy(octets.data(), data, 4);
      address = orvo_net::IpAddress::v4(octets);
    } else if (type == kDNSServiceType_AAAA && length == 16) {
      std::array<std::uint8_t, 16> octets{};
      std::memcpy(octets.data(), data, 16);
      address = orvo_net::IpAddress::v6(octets);
    } else {
      return;
    }
    auto& addresses = instance->service.addresses;
    auto found = std::find(addresses.begin(), addresses.end(), address);
    if (flags & kDNSServiceFlagsAdd) {
      if (found != addresses.end()) return;
      // IPv4 first: the first address is the one used.
      auto at = address.is_v4()
                    ? std::find_if(addresses.begin(), addresses.end(), [](auto& a) { return !a.is_v4(); })
                    : addresses.end();
      // With [v4 a, v6 b], a new v4 address c goes before b, giving [a, c, b]. A v6 address is
      // appended.
      addresses.insert(at, address);
    } else {
      if (found == addresses.end()) return;
      addresses.erase(found);
    }
    // Removing the last address emits nothing, so the receiver keeps the last Resolved service it
    // saw.
    if (!addresses.empty()) instance->owner->emit(MdnsEvent::Kind::Resolved, instance->service);
  }

  // A Ref that holds nothing erases nothing from live and deallocates nothing, so queries that
  // never started need no special case.
  void forget(Instance& instance) {
    release(instance.resolve);
    release(instance.query_a);
    release(instance.query_aaaa);
  }

  void run() {
    poll_loop();
    events = orvo::Sender<MdnsEvent>();  // the receiver now learns that browsing ended
  }

  // The poll set is rebuilt on each pass because callbacks track and release references. Slot 0 is
  // the wake eventfd, and refs[i] pairs each pollfd with its reference. There is no time-out: only
  // a ready socket, a signal or the eventfd ends the wait.
  void poll_loop() {
    std::vector<pollfd> fds;
    std::vector<DNSServiceRef> refs;
    while (!failed) {
      fds.assign(1, pollfd{wake.get(), POLLIN, 0});
      refs.assign(1, nullptr);
      for (DNSServiceRef ref : live) {
        fds.push_back(pollfd{DNSServiceRefSockFD(ref), POLLIN, 0});
        refs.push_back(ref);
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        orvo::log::warn(MDNS_TARGET, "mDNS browsing stopped: {}", last_error().message());
        return;
      }
      // The destructor wrote to the eventfd, so the loop stops without processing pending results.
      if (fds[0].revents) return;
      for (std::size_t i = 1; i < fds.size() && !failed; ++i) {
        // A callback may have released a reference that was ready.
        if (!fds[i].revents || !live.contains(refs[i])) continue;
        const DNSServiceErrorType error = DNSServiceProcessResult(refs[i]);
        // Errors from resolve and address references are ignored. Only a failing browse ends the
        // loop, and run then closes the queue.
        if (error != kDNSServiceErr_NoError && refs[i] == browse.ref) {
          orvo::log::warn(MDNS_TARGET, "mDNS browsing stopped: {}", describe(error));
          return;
        }
      }
    }
  }

  // The thread is woken and joined before any reference is deallocated, so no callback can run
  // during teardown.
  ~Impl() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake.get(), &one, sizeof one);
      thread.join();
    }
    for (auto& [key, instance] : instances) forget(*instance);
    release(browse);
  }
};

orvo::Result<std::pair<std::unique_ptr<MdnsBrowser>, orvo::Receiver<MdnsEvent>>> MdnsBrowser::start(
    const std::string& service_type) {
  auto impl = std::make_unique<Impl>();
  auto [sender, receiver] = orvo::channel<MdnsEvent>();
  impl->events = std::move(sender);
  impl->wake = Fd(::eventfd(0, EFD_CLOEXEC));
  // If the eventfd or the browse cannot be created, impl is destroyed with no thread started, and
  // its destructor skips the join.
  if (!impl->wake) return std::unexpected(orvo::Error(last_error()).context("starting the mDNS browser"));
  const DNSServiceErrorType started =
      DNSServiceBrowse(&impl->browse.ref, 0, 0, service_type.c_str(), nullptr, &Impl::on_browse, impl.get());
  if (started != kDNSServiceErr_NoError)
    return orvo::fail("Cannot browse for " + service_type + " over mDNS: " + describe(started));
  impl->track(impl->browse);
  // The raw pointer stays valid for the thread's whole life: the returned MdnsBrowser owns the
  // Impl, and ~Impl joins the thread before the Impl is freed.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::pair(std::unique_ptr<MdnsBrowser>(new MdnsBrowser(std::move(impl))), std::move(receiver));
}

MdnsBrowser::MdnsBrowser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MdnsBrowser::~MdnsBrowser() = default;

}  // namespace orvo_sockets
