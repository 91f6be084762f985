/* A host process that lacks one function a plugin calls: it links a library with everything else
   the plugin expects from the host. The plugin must be refused at dlopen, naming the function, even
   though the host asks for lazy binding: a plugin that loaded would call the missing function only
   in the middle of a poll, and crash there. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: missing_function_host PLUGIN.so MISSING-FUNCTION\n");
        return 2;
    }
    void* plugin = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
    if (plugin != NULL) {
        fprintf(stderr, "FAIL: %s loaded although the process lacks %s\n", argv[1], argv[2]);
        return 1;
    }
    const char* error = dlerror();
    char expected[256];
    snprintf(expected, sizeof expected, "undefined symbol: %s", argv[2]);
    if (error == NULL || strstr(error, expected) == NULL) {
        fprintf(stderr, "FAIL: refused, but not for %s: %s\n", argv[2], error ? error : "(no error)");
        return 1;
    }
    printf("refused at dlopen: %s\n", error);
    return 0;
}
