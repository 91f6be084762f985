/*
 * Loads a plugin library, calls its entry point for the providers and keeps the first that can
 * create socket devices. Construction either succeeds completely or throws PluginError. The
 * library stays loaded as long as the object lives, since the providers' code is inside it.
 */
#include "Plugin.h"

#include <dlfcn.h>

#include <exception>

namespace devhost {
namespace {

std::string LastDlError()
{
    // dlerror clears its message when read, so each failure may ask for it only once, before
    // another dl call replaces it.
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
        // This pointer does not own the provider; it stays valid only while `providers_` holds it.
        socketProvider_ = dynamic_cast<const SMDSocketDeviceProvider*>(provider.get());
        if (socketProvider_ != nullptr) {
            return;
        }
    }
    const std::size_t count = providers_.size();
    // Providers go before dlclose, here and in the destructor, because their destructors run code
    // from the library.
    providers_.clear();
    ::dlclose(handle_);
    throw PluginError("plugin " + path + ": " + kGetProvidersSymbol + " returned " + std::to_string(count) +
                      " provider(s), none of which creates socket devices");
}

Plugin::~Plugin()
{
    providers_.clear();
    ::dlclose(handle_);
}

}  // namespace devhost
