#pragma once
// Host framework symbols keep default visibility: the plugin is built with hidden visibility, and its
// references to the host's operations must stay undefined, resolved from the process that loads it.
#define HOST_API __attribute__((visibility("default")))
