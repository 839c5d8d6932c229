#include "updates_command.h"

#include <windows.h>
#include <oleauto.h>
#include <platform/com_apartment.h>
#include <platform/message_wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "LXVyCtl.h"
#include "lxvyctl_dispids.h"
#include "catalogue_fetch.h"
#include "control_host.h"
#include "exit_codes.h"
#include "global_options.h"
#include "interrupt.h"
#include "pc_machine.h"
#include "progress.h"
#include "register_command.h"

namespace veyra::tools {
namespace {

using namespace control; // the events' DISPIDs

using host::Value;

constexpr char kControlProgId[] = "Ulmat.PCO.VY.Veyra";

// The control's events, by DISPID.

// What each progress code of the control says on the progress line.
const char* ProgressText(LONG code) {
    switch (code) {
    case ON_SCAN_SYSTEM:
        return "walking the drives";
    case ON_LOADING_SCAN_DB:
        return "reading the last scan";
    case ON_SCAN_SYSTEM_COMPLETE:
        return "walk done";
    case ON_START_DOWNLOAD_PRODUCTS_DB:
    case ON_PROGRESS_DOWNLOAD:
        return "fetching the catalogue";
    case ON_END_DOWNLOAD_PRODUCTS_DB:
    case ON_LOADING_SUPPORTED_PRODUCTS_LIST:
        return "reading the catalogue";
    case ON_FINDING_DETECTED_PRODUCTS_LIST:
    case ON_END_FINDING_DETECTED_PRODUCTS_LIST:
        return "looking for the catalogue's products";
    default:
        return "looking for updates";
    }
}

LONG Long(IDispatch* object, const char* name) {
    Value v, n;
    if (FAILED(host::GetByName(object, name, &v))) return 0;
    if (FAILED(VariantChangeType(n.put(), &v.get(), 0, VT_I4))) return 0;
    return n.get().lVal;
}

std::string Text(IDispatch* object, const char* name) {
    Value v;
    return SUCCEEDED(host::GetByName(object, name, &v)) ? v.AsText() : std::string();
}

// An object property, or an item of a list by its 1-based position; holds the value that keeps it.
IDispatch* Object(IDispatch* object, const char* name, Value& keep) {
    if (FAILED(host::GetByName(object, name, &keep)) || keep.vt() != VT_DISPATCH) return nullptr;
    return keep.get().pdispVal;
}
// The product and update lists take a number in Item as an id: their positions go through ItemByIndex.
IDispatch* Item(IDispatch* list, LONG position, Value& keep, bool byIndex = true) {
    if (FAILED(byIndex
                   ? host::CallByName(list, "ItemByIndex", DISPATCH_METHOD, {Value::Long(position)}, &keep)
                   : host::CallByName(list, "Item", DISPATCH_PROPERTYGET, {Value::Long(position)}, &keep)) ||
        keep.vt() != VT_DISPATCH)
        return nullptr;
    return keep.get().pdispVal;
}

// "2003-04-25", or null for a date the catalogue leaves empty.
nlohmann::json DateText(IDispatch* object, const char* name) {
    Value v;
    SYSTEMTIME t{};
    if (FAILED(host::GetByName(object, name, &v)) || v.vt() != VT_DATE || v.get().date == 0 ||
        !VariantTimeToSystemTime(v.get().date, &t))
        return nullptr;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
    return text;
}

std::string Numbered(char letter, LONG number) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%07ld", letter, static_cast<long>(number));
    return text;
}

const char* StatusName(LONG status) {
    switch (status) {
    case US_UPDATES_AVAILABLE:
        return "updatesAvailable";
    case US_NO_UPDATES_FOUND:
        return "noUpdates";
    case US_PRODUCT_NOT_SUPPORTED:
        return "notSupported";
    case US_UPDATES_UNAVAILABLE:
        return "updatesUnavailable";
    default:
        return "notSearched";
    }
}

// The products the control found, with the updates each has: what the page would show.
nlohmann::json Results(IDispatch* control) {
    nlohmann::json products = nlohmann::json::array();
    Value listValue;
    IDispatch* list = Object(control, "ProductList", listValue);
    const LONG count = list ? Long(list, "Count") : 0;
    for (LONG i = 1; i <= count; ++i) {
        Value productValue, updatesValue;
        IDispatch* product = Item(list, i, productValue);
        if (!product) continue;
        nlohmann::json updates = nlohmann::json::array();
        IDispatch* updateList = Object(product, "UpdateList", updatesValue);
        const LONG updateCount = updateList ? Long(updateList, "Count") : 0;
        for (LONG u = 1; u <= updateCount; ++u) {
            Value updateValue, urlsValue;
            IDispatch* update = Item(updateList, u, updateValue);
            if (!update) continue;
            nlohmann::json locations = nlohmann::json::array();
            IDispatch* urls = Object(update, "UrlList", urlsValue);
            const LONG urlCount = urls ? Long(urls, "Count") : 0;
            for (LONG k = 1; k <= urlCount; ++k) {
                Value urlValue;
                IDispatch* url = Item(urls, k, urlValue, false);
                if (!url) continue;
                locations.push_back({{"url", Text(url, "Location")},
                                     {"size", Long(url, "DownloadSize")},
                                     {"checksum", Long(url, "CheckSum")}});
            }
            updates.push_back({{"id", Numbered('U', Long(update, "Id"))},
                               {"name", Text(update, "Name")},
                               {"size", Long(update, "DownloadSize")},
                               {"releaseDate", DateText(update, "ReleaseDate")},
                               {"locations", locations}});
        }
        // By number, as a person looks them up; the control keeps them by name.
        std::sort(updates.begin(), updates.end(),
                  [](const nlohmann::json& a, const nlohmann::json& b) { return a["id"] < b["id"]; });
        products.push_back({{"id", Numbered('P', Long(product, "Id"))},
                            {"name", Text(product, "Name")},
                            {"vendor", Text(product, "VendorName")},
                            {"location", Text(product, "Location")},
                            {"status", StatusName(Long(product, "Status"))},
                            {"updates", updates}});
    }
    std::sort(products.begin(), products.end(),
              [](const nlohmann::json& a, const nlohmann::json& b) { return a["id"] < b["id"]; });
    return products;
}

// How a run of the control ended.
enum class RunEnd { Completed, Aborted, Interrupted };

// Lets the control work until the event `until`, dispatching this thread's messages (which is what
// brings the events) and drawing the progress line from them. A SIGINT stops the control where it is.
class ControlRun {
public:
    ControlRun(IDispatch* control, host::EventSink& sink, InterruptWatch& interrupts, ProgressLine& progress)
        : m_control(control), m_sink(sink), m_interrupts(interrupts), m_progress(progress) {}

    RunEnd Until(DISPID until, LONG& result) {
        bool ended = false, aborted = false;
        platform::MessageWaitOptions options;
        options.threadMessage = [&](const MSG& message) {
            if (message.message == kInterruptMessage && !m_stopped) Stop();
        };
        // The sink is called on this thread alone, while a message is dispatched: its events are taken
        // after each round.
        options.done = [&] {
            if (m_interrupts.Signal() && !m_stopped) Stop();
            const std::vector<host::Event> events = m_sink.Events();
            m_sink.Clear();
            for (const host::Event& e : events) {
                const LONG first = e.args.empty() || e.args[0].vt() != VT_I4 ? 0 : e.args[0].get().lVal;
                if (e.id == kOnScanning && !e.args.empty()) {
                    m_progress.Show(Percent(), "walking " + e.args[0].AsText());
                } else if (e.id == kOnProductFound) {
                    ++m_found;
                } else if (e.id == kOnProgress) {
                    m_codes.insert(first);
                    if (first == ON_FINDING_UPDATES_PROGRESS && e.args.size() > 1 && e.args[1].vt() == VT_I4)
                        m_searched = e.args[1].get().lVal;
                    m_progress.Show(Percent(), ProgressText(first));
                } else if (e.id == kOnAborted) {
                    aborted = true;
                } else if (e.id == until) {
                    ended = true;
                    result = first;
                }
            }
            return m_stopped || aborted || ended;
        };
        platform::WaitDispatchingMessages(nullptr, 0, options);
        if (m_stopped) return RunEnd::Interrupted;
        if (aborted) return RunEnd::Aborted;
        return RunEnd::Completed;
    }

    // Whether the run asked the server for its catalogue and did not get it.
    bool CatalogueFailed() const {
        return m_codes.count(ON_START_DOWNLOAD_PRODUCTS_DB) && !m_codes.count(ON_END_DOWNLOAD_PRODUCTS_DB);
    }

private:
    void Stop() {
        m_stopped = true;
        // Synchronous: the control has ended its work, and the transport its download, on return.
        Value result;
        host::CallByName(m_control, "StopExecution", DISPATCH_METHOD, {Value::Bool(false)}, &result);
    }
    // The phases of a run, with the search for updates counted by product.
    int Percent() const {
        if (m_codes.count(ON_FINDING_UPDATES) || m_codes.count(ON_FINDING_UPDATES_PROGRESS))
            return m_found ? static_cast<int>(m_searched * 100 / m_found) : 0;
        if (m_codes.empty()) return 0;
        return static_cast<int>(*m_codes.rbegin() * 100 / (ON_END_FINDING_DETECTED_PRODUCTS_LIST + 1));
    }

    IDispatch* m_control;
    host::EventSink& m_sink;
    InterruptWatch& m_interrupts;
    ProgressLine& m_progress;
    std::set<LONG> m_codes;
    LONG m_found = 0;
    LONG m_searched = 0;
    bool m_stopped = false;
};

// The products and their updates as a person reads them.
void PrintProducts(const ChosenMachine& chosen, const nlohmann::json& products) {
    if (products.empty())
        std::printf("no product of the catalogue was found on %s\n", chosen.description.c_str());
    for (const auto& product : products) {
        std::printf("%-9s %s (%s)\n          %s\n", product["id"].get<std::string>().c_str(),
                    product["name"].get<std::string>().c_str(), product["vendor"].get<std::string>().c_str(),
                    product["location"].get<std::string>().c_str());
        if (product["status"] == StatusName(US_UPDATES_UNAVAILABLE))
            std::printf("          its updates cannot be fetched\n");
        else if (product["updates"].empty())
            std::printf("          no update applies\n");
        for (const auto& update : product["updates"]) {
            const std::string date = update["releaseDate"].is_null()
                                         ? ""
                                         : ", released " + update["releaseDate"].get<std::string>();
            std::printf("  %-9s %s, %ld bytes%s\n", update["id"].get<std::string>().c_str(),
                        update["name"].get<std::string>().c_str(), update["size"].get<long>(), date.c_str());
            for (const auto& location : update["locations"])
                std::printf("            %s\n", location["url"].get<std::string>().c_str());
        }
    }
}

} // namespace

bool IsLanguageText(const std::string& text) {
    if (text.size() != 4) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

UpdatesCommand::UpdatesCommand(CLI::App& app, const GlobalOptions& global) : m_global(global) {
    m_updates = app.add_subcommand("updates", "List the updates that apply to the machine's products");
    m_updates
        ->add_option("--server", m_server, "The update server: its address, or the address of its catalogue")
        ->transform([](const std::string& address) { return CatalogueAddress(address); })
        ->required();
    m_updates->add_option("--language", m_language, "The language of the updates (default: the user's)")
        ->check([](const std::string& text) {
            return IsLanguageText(text) ? std::string()
                                        : "--language takes four hexadecimal digits, such as 0409";
        });
    m_updates->add_flag("--reuse-scan", m_reuseScan,
                        "Use the files of the last scan instead of walking again");
}

int UpdatesCommand::Run() {
    ChosenMachine chosen;
    if (int code = ChooseMachine(m_global, chosen)) return code;
    nlohmann::json registered = nlohmann::json::array();
    if (int code = RegisterServers(chosen, false, true, registered)) return code;
    const std::string language = m_language.empty() ? MachineLanguage() : m_language;

    const com::Apartment apartment;
    InterruptWatch interrupts;
    ProgressLine progress(!m_global.noProgress && !m_global.quiet);
    auto sink = com::ComPtr<host::EventSink>::Adopt(host::EventSink::Create(DIID__ILXVeyraEvents));
    host::ControlHost container;
    {
        // A site without a browser: the control trusts its host program.
        auto site = com::ComPtr<host::Site>::Adopt(host::Site::Create());
        const HRESULT hr = container.Open(kControlProgId, site.get(), sink.get(), DIID__ILXVeyraEvents);
        if (FAILED(hr)) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
            return Report(kExitFailed, "updates: cannot create the control",
                          std::string("creating ") + kControlProgId + " answered " + text,
                          "run veyra register");
        }
    }
    IDispatch* control = container.Control();
    const std::pair<const char*, std::string> properties[] = {
        {"ServerURL", m_server}, {"DataDirectory", MachineDataFolder(chosen)}, {"Language", language}};
    for (const auto& [name, value] : properties)
        if (FAILED(host::PutByName(control, name, Value::Text(value))))
            return Report(kExitUsage, std::string("updates: the control refuses its ") + name, value,
                          name == std::string("ServerURL") ? "name an absolute http or https address"
                                                           : "check the option");

    ControlRun run(control, *sink.get(), interrupts, progress);
    auto call = [&](const char* name, std::initializer_list<Value> args) {
        Value result;
        const HRESULT hr = host::CallByName(control, name, DISPATCH_METHOD, args, &result);
        return SUCCEEDED(hr) && result.vt() == VT_I4 ? result.get().lVal : static_cast<LONG>(LXVY_ERROR);
    };
    auto stopped = [&] {
        progress.Clear();
        return Report(kExitInterrupted, "updates: stopped", "interrupted", "nothing was listed");
    };
    if (call("Scan", {Value::Bool(m_reuseScan)}) != LXVY_NOERROR)
        return Report(kExitFailed, "updates: the control does not start its scan", "it answered an error",
                      m_reuseScan ? "leave --reuse-scan out to walk the drives" : "run veyra register");
    LONG scanResult = LXVY_SYSTEM_SCAN_FAILED;
    RunEnd end = run.Until(kOnScanCompleted, scanResult);
    if (end != RunEnd::Completed) return stopped();
    progress.Clear();
    nlohmann::json products = nlohmann::json::array();
    if (scanResult == LXVY_SCAN_SUCCESS) {
        if (call("FindUpdates", {}) != LXVY_NOERROR)
            return Report(kExitFailed, "updates: the control does not start its search",
                          "it answered an error", "run the command again");
        LONG findResult = LXVY_ERROR;
        end = run.Until(kOnFindUpdatesCompleted, findResult);
        if (end != RunEnd::Completed) return stopped();
        progress.Clear();
        products = Results(control);
    } else if (scanResult != LXVY_NO_PRODUCTS_FOUND) {
        // The control reports a refused catalogue request as a failed scan: its progress tells them apart.
        if (run.CatalogueFailed())
            return Report(kExitUnreachable, "updates: cannot fetch the catalogue from " + m_server,
                          "the server cannot be reached or refused the request",
                          "check the server's address");
        return Report(kExitFailed, "updates: the scan failed", "the control reported a failed scan",
                      m_reuseScan ? "leave --reuse-scan out to walk the drives"
                                  : "check that the machine's drives can be read");
    }

    // A product whose updates could not be had is no product without updates: the run failed for it.
    std::vector<std::string> unavailable;
    for (const auto& product : products)
        if (product["status"] == StatusName(US_UPDATES_UNAVAILABLE))
            unavailable.push_back(product["id"].get<std::string>());
    const int code = unavailable.empty() ? kExitDone : kExitUnreachable;
    if (m_global.json) {
        std::printf(
            "%s\n",
            nlohmann::json{{"machine", chosen.description}, {"server", m_server}, {"products", products}}
                .dump(2)
                .c_str());
    } else {
        PrintProducts(chosen, products);
    }
    if (!unavailable.empty()) {
        std::string which;
        for (const std::string& id : unavailable)
            which += (which.empty() ? "" : ", ") + id;
        return Report(code, "updates: the updates of " + which + " cannot be fetched",
                      "the server did not give their updates databases",
                      "try again later, or tell the update server's keeper");
    }
    return code;
}

} // namespace veyra::tools
