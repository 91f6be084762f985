/*
 * Loads a plugin library, asks its entry point for providers and keeps the first that makes socket
 * devices. Once dlopen has succeeded, each error path here unloads the library itself, because the
 * destructor does not run for an object whose constructor threw. The providers' code lives in the
 * library, so they are destroyed before it is unloaded. buildId reads the loaded image in memory,
 * not the file on disk.
 */
#include "plugin/Plugin.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdio>
#include <exception>

namespace devhost {
namespace {

// dlerror hands out the latest error once and then forgets it, so the text is copied into a string
// at once.
std::string LastDlError()
{
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

Plugin::Plugin(const std::string& path) : path_(path)
{
    // RTLD_NOW: a plugin with a host symbol this process lacks fails here, not at its first call.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW);
    if (handle_ == nullptr) {
        throw PluginError("cannot load plugin " + path + ": " + LastDlError());
    }
    ::dlerror();
    void* symbol = ::dlsym(handle_, kGetProvidersSymbol);
    if (symbol == nullptr) {
        // Taken before dlclose, which may replace the pending error text.
        const std::string reason = LastDlError();
        ::dlclose(handle_);
        throw PluginError("plugin " + path + " has no entry point " + kGetProvidersSymbol + ": " + reason);
    }
    auto getProviders = reinterpret_cast<GetProvidersFn>(symbol);
    try {
        providers_ = getProviders();
    } catch (const std::exception& e) {
        ::dlclose(handle_);
        throw PluginError("plugin " + path + ": " + kGetProvidersSymbol + " failed: " + e.what());
    }
    for (const auto& provider : providers_) {
        // The cast gives null for a provider of another kind. The pointer kept is owned by
        // providers_, so it is valid just as long as that list holds its elements.
        socketProvider_ = dynamic_cast<const SMDSocketDeviceProvider*>(provider.get());
        if (socketProvider_ != nullptr) {
            return;
        }
    }
    // Counted before clear(), since the message below needs the number.
    const std::size_t count = providers_.size();
    providers_.clear();
    ::dlclose(handle_);
    throw PluginError("plugin " + path + ": " + kGetProvidersSymbol + " returned " + std::to_string(count) +
                      " provider(s), none of which creates socket devices");
}

namespace {

struct BuildIdSearch {
    ElfW(Addr) base;
    std::string hex;
};

// The NT_GNU_BUILD_ID note among the loaded object's PT_NOTE segments.
int FindBuildId(dl_phdr_info* info, std::size_t, void* data)
{
    auto* search = static_cast<BuildIdSearch*>(data);
    // Returning 0 moves on to the next loaded object; any other value ends the walk.
    if (info->dlpi_addr != search->base) {
        return 0;
    }
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) {
            continue;
        }
        const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
        const unsigned char* end = at + segment.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const unsigned char* name = at + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to 4 bytes: a size of 5 takes 8, a size of 4
            // stays 4.
            const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::string(reinterpret_cast<const char*>(name), 3) == "GNU" && desc + note->n_descsz <= end) {
                char pair[3];
                for (ElfW(Word) k = 0; k < note->n_descsz; ++k) {
                    std::snprintf(pair, sizeof pair, "%02x", desc[k]);
                    search->hex += pair;
                }
                return 1;
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    // The object was found but has no id: hex stays empty, which buildId reports as "none".
    return 1;
}

}  // namespace

std::string Plugin::buildId() const
{
    link_map* map = nullptr;
    if (::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return "unknown";
    }
    // The load address is what matches the dlopen handle to its entry in the walk.
    BuildIdSearch search{map->l_addr, {}};
    ::dl_iterate_phdr(FindBuildId, &search);
    return search.hex.empty() ? "none" : search.hex;
}

Plugin::~Plugin()
{
    providers_.clear();
    ::dlclose(handle_);
}

}  // namespace devhost
