/* Loads the set-up library by name and calls each export, null arguments
   first, then the given ones: probe <library> <pc-info file>. Prints the
   results of the exports that have one. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

/* Pointer types for the eight exports, with the signatures these calls use. */
typedef void (*AddAppToProjectFn)(const char*, const char*);
typedef void (*CreateThisPCInfoFn)(const char*);
typedef void (*SetClientRegistryLoggingAtStartupFn)(const char*, int32_t);
typedef void (*SetClientSettingsFn)(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, int32_t);
typedef void (*SetDotNETOptionsVisibleFn)(int32_t);
typedef int32_t (*SetInstallationPathFn)(const char*);
typedef int32_t (*SetInternalLoggingFn)(int32_t);
typedef int32_t (*SetTimesyncOptionsFn)(int32_t, int32_t, int32_t, int32_t, int32_t);

/* Declares a local pointer named after the export and exits with 2 when dlsym cannot find it, the
   same code as a failed dlopen; 1 means too few arguments. */
#define TAKE(name)                                        \
  name##Fn name = (name##Fn)dlsym(lib, #name);             \
  if (!name) {                                             \
    fprintf(stderr, "missing %s\n", #name);                \
    return 2;                                              \
  }

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  TAKE(AddAppToProject)
  TAKE(CreateThisPCInfo)
  TAKE(SetClientRegistryLoggingAtStartup)
  TAKE(SetClientSettings)
  TAKE(SetDotNETOptionsVisible)
  TAKE(SetInstallationPath)
  TAKE(SetInternalLogging)
  TAKE(SetTimesyncOptions)

  AddAppToProject(NULL, "Tool");
  /* Null arguments come first, one at a time, before any real values are written. */
  AddAppToProject("Suite", NULL);
  CreateThisPCInfo(NULL);
  SetClientRegistryLoggingAtStartup(NULL, 1);
  SetClientSettings(NULL, 1, 1, 1, 1, 1, NULL, 0);
  /* The result is printed for the caller to compare; installer_test expects 87. */
  printf("null install=%d\n", SetInstallationPath(NULL));

  AddAppToProject("Suite", "Member");
  SetClientSettings("Tool", 0, 1, 1, 0, 1, "/opt/tool", 12345);
  SetClientRegistryLoggingAtStartup("Tool", 1);
  SetDotNETOptionsVisible(1);
  printf("internal=%d\n", SetInternalLogging(1));
  printf("timesync=%d\n", SetTimesyncOptions(1, 0, 1, 1, 0));
  /* Runs after the other setters; the test expects 2 here when no event-log key exists yet. */
  printf("install=%d\n", SetInstallationPath("/opt/journix/journix-server"));
  /* Writes the PC information file named by argv[2], as the last call. */
  CreateThisPCInfo(argv[2]);
  dlclose(lib);
  return 0;
}
