// The embedded Java VM's start, options, class path and stop, and the
// binding of the bridge library libjvm2vvm and of the Java VM's libraries.
//
// Nothing happens at VM start-up: the first java.new.queue or
// java.execute.static.method* of any process calls checkForJvmIsRunning,
// which runs the start sequence once and keeps its result. The Java home
// comes from the configuration variable JAVA_HOME (default
// "/usr/lib/jvm/default-java"); its lib/server/libjvm.so is opened by full
// path before the library "java", because libjava alone cannot be opened
// without libjvm and an LD_LIBRARY_PATH set inside the process does not
// reach the loader.
//
// Signals: when the VM takes its handlers back after the Java VM started,
// SIGFPE stays with Java (the interpreter checks its divisions itself, and
// a Java division by zero relies on the Java VM's handler), SIGUSR2 with
// Java unless override_java_sigusr2 says otherwise.
#include "mir/mir/java_integr.h"
#include "mir/mir/java_fun.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/shlib.h"
#include "lib/al_1/sync.h"
#include "mir/mir/vmres.h"
#include "mir/mir/vshell.h"

#if VSE_HAVE_JNI
#include <jni.h>
#endif



namespace {

// One option line for the Java VM. The node owns text, a strdup copy, so JVMOptListClear releases
// it with free and the node itself with delete.
struct JvmOption {
    char *text;
    JvmOption *next;
};

#if VSE_HAVE_JNI
typedef jint (*CreateJavaVMFunction)(JavaVM **, void **, void *);
typedef jint (*GetDefaultInitArgsFunction)(void *);
#endif

// The module's state, held in the single instance ji. The p... pointers point into the libraries
// behind the handles, so closing a library must also clear the pointers taken from it.
struct JavaIntegration {
#if VSE_HAVE_JNI
    JavaVM *javaVM = nullptr;
    // Belongs to the thread that created the Java VM, as a JNIEnv is valid in one thread only.
    // Class loading and getJavaSystemInfo use it directly; executeStaticJavaMethod asks for the
    // calling thread's own.
    JNIEnv *javaVMEnv = nullptr;
    // This class and the next are global references. Local ones would be tied to one thread and
    // one native call.
    jclass jvmDispatchMethodListenerClass = nullptr;
    jclass jvmQueueListenerDaemonClass = nullptr;
    CreateJavaVMFunction pMyJNI_CreateJavaVM = nullptr;
    GetDefaultInitArgsFunction pMyJNI_GetDefaultJavaVMInitArgs = nullptr;
#endif
    // Head and tail of the option list; the tail lets JVMOptListAdd append without a walk and
    // keeps the order of the file. Both are null when the list is empty.
    JvmOption *sJVMOptFirst = nullptr;
    JvmOption *sJVMOptLast = nullptr;
    // Set once a read of the options file has been tried, whatever came of it; startJavaVM reads
    // the file only while this is false.
    bool sJVMOptinit = false;
    // The text after "-Djava.class.path=" from the options file. have_class_path says whether the
    // file had such a line, as the text itself may be empty.
    std::string jvmoptClassPath;
    bool have_class_path = false;
    SharedLibrary slJavaHandle = nullptr;
    SharedLibrary slJvmHandle = nullptr;
    SharedLibrary slHandle = nullptr;
    decltype(&setJvmPutBucketCallBack) pSetJvmPutBucketCallBack = nullptr;
    decltype(&setJvmGetBucketCallBack) pSetJvmGetBucketCallBack = nullptr;
    decltype(&setJvmLookupQueueCallBack) pSetJvmLookupQueueCallBack = nullptr;
    decltype(&setJvmInstallListenerCallBack) pSetJvmInstallListenerCallBack = nullptr;
    decltype(&setJvmDebugLog) pSetJvmDebugLog = nullptr;
    decltype(&setJvmErrorLog) pSetJvmErrorLog = nullptr;
    decltype(&retrieveVersion) pRetrieveVersion = nullptr;
    // Set before the first start is tried, not after it succeeds, so a failed start is not
    // repeated. retVal holds its outcome: 0 or a negative errno value.
    bool initialized = false;
    int retVal = 0;
    SyncObject *logSync = nullptr;
    std::string bridge = "jvm2vvm";
};

JavaIntegration ji;

bool ji_debug_on() { return (DEBUG_LEVEL & JAVA_DEBUG_FLAG) != 0; }

// The do/while makes the macro one statement, so it can stand unbraced between if and else. Its
// arguments are evaluated only when the debug flag is set, so they must have no side effects the
// program relies on.
#define JI_DEBUG(...)                        \
    do {                                     \
        if (ji_debug_on()) jsh_mesg(__VA_ARGS__); \
    } while (0)
#define JI_ERROR(keyword, ...) errorLog(__FILE__, __LINE__, keyword, 0, __VA_ARGS__)

// An empty JAVA_HOME counts as unset and gives the default as well.
const char *ji_java_home()
{
    const char *home = getvar("JAVA_HOME");
    return home && *home ? home : "/usr/lib/jvm/default-java";
}

// "$JAVA_HOME/lib:$JAVA_HOME/lib/server": where the Java VM's libraries are.
std::string ji_java_lib_dirs()
{
    std::string home = ji_java_home();
    return home + "/lib:" + home + "/lib/server";
}

// May be called repeatedly: an existing lock is kept, so both log routines can call it before they
// write.
void ji_make_log_lock()
{
    if (!ji.logSync) al_so_create(&ji.logSync, SO_MUTEX | SO_LOCKED, 0);
}

}   // namespace

// ------------------------------------------------------------------ logs

void setLogLock(void)
{
    // Without a lock object this does nothing, and removeLogLock likewise, so the pair can be
    // called before the lock is made.
    if (ji.logSync) al_so_get(ji.logSync);
}

void removeLogLock(void)
{
    if (ji.logSync) al_so_release(ji.logSync);
}

// Both routines are called from Java threads through the bridge as well:
// each writes under the log lock, so that lines of two threads never mix.
int errorLog(const char *file, int line, const char *keyword, int flags, const char *format, ...)
{
    ji_make_log_lock();
    // The message is formatted into the thread's own buffer before the lock is taken, so the lock
    // is held only for the write. Text beyond 4095 characters is cut off.
    char text[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format ? format : "", ap);
    va_end(ap);
    setLogLock();
    // The finished text goes through "%s", so a percent sign in it is not read as a format a
    // second time.
    log_mesg(file, line, keyword, flags, "%s", text);
    removeLogLock();
    return 0;
}

int jsh_mesg(const char *format, ...)
{
    ji_make_log_lock();
    char text[4096];
    if (!format) {
        std::snprintf(text, sizeof text, "%s", "Empty message string\n");
    } else {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
    }
    setLogLock();
    vsh_mesg_to_stderr("J", vsh_state.tagname, text);
    removeLogLock();
    return 0;
}

// ------------------------------------------------------------------ libraries

int closeSharedLibraries(void)
{
    // Holds the result of the last close made, or 0 if nothing was open. Repeated calls do no harm
    // to the bridge part, since the handle is cleared after the first.
    int rc = 0;
    if (ji.slHandle) rc = sxl_close(ji.slHandle);
    ji.slHandle = nullptr;
    ji.pSetJvmPutBucketCallBack = nullptr;
    ji.pSetJvmGetBucketCallBack = nullptr;
    ji.pSetJvmLookupQueueCallBack = nullptr;
    ji.pSetJvmInstallListenerCallBack = nullptr;
    ji.pSetJvmDebugLog = nullptr;
    ji.pSetJvmErrorLog = nullptr;
    ji.pRetrieveVersion = nullptr;
    // The Java VM's libraries stay mapped while a Java VM lives in the
    // process: its threads run their code until the process ends.
#if VSE_HAVE_JNI
    if (!ji.javaVM) {
        if (ji.slJavaHandle) rc = sxl_close(ji.slJavaHandle);
        if (ji.slJvmHandle) rc = sxl_close(ji.slJvmHandle);
        ji.slJavaHandle = ji.slJvmHandle = nullptr;
        ji.pMyJNI_CreateJavaVM = nullptr;
        ji.pMyJNI_GetDefaultJavaVMInitArgs = nullptr;
    }
#endif
    return rc;
}

// The pointer type is deduced from the slot, so the cast always fits the field being filled. A
// missing symbol leaves the slot null and gives false.
template <typename T>
static bool ji_bind(T &slot, const char *name)
{
    slot = reinterpret_cast<T>(sxl_trysym(ji.slHandle, name));
    return slot != nullptr;
}

// Opens the bridge and checks that it fits. Returns 1 on success or if it is already open, and 0
// on failure. Failures after the open close it again, so a later call starts from a clean state
// instead of finding a half-bound library.
int openSharedLibraries(void)
{
    if (ji.slHandle) return 1;
    std::string shlib = std::string(get_vse()) + "/shlib";
    // Must come before sxl_open, which gets only the bare library name and needs the directory in
    // its search path.
    sxl_addlibpath(shlib.c_str());
    ji.slHandle = sxl_open(ji.bridge.c_str(), nullptr);
    if (!ji.slHandle) {
        JI_ERROR("openSharedLibrary", "Unable to open shared library: %s (no execute permissions?)", ji.bridge.c_str());
        JI_DEBUG("Loading library %s failed (no execute permissions?)\n", ji.bridge.c_str());
        return 0;
    }
    // The chain stops at the first symbol not found. Slots bound up to then are cleared by
    // closeSharedLibraries, so none is left pointing into the closed library.
    if (!ji_bind(ji.pSetJvmPutBucketCallBack, "setJvmPutBucketCallBack") ||
        !ji_bind(ji.pSetJvmGetBucketCallBack, "setJvmGetBucketCallBack") ||
        !ji_bind(ji.pSetJvmLookupQueueCallBack, "setJvmLookupQueueCallBack") ||
        !ji_bind(ji.pSetJvmInstallListenerCallBack, "setJvmInstallListenerCallBack") ||
        !ji_bind(ji.pSetJvmDebugLog, "setJvmDebugLog") || !ji_bind(ji.pSetJvmErrorLog, "setJvmErrorLog")) {
        JI_ERROR("openSharedLibraries", "Unable to find shared functions in jvm2vvm");
        JI_DEBUG("Unable to find shared library function in jvm2vvm\n");
        closeSharedLibraries();
        return 0;
    }
    // Bound apart from the others so that its absence gets a message of its own, pointing to a
    // bridge and vshell that do not belong together.
    if (!ji_bind(ji.pRetrieveVersion, "retrieveVersion")) {
        static const char text[] = "Unable to find shared function retrieveVersion in jvm2vvm shared library!\n"
                                   "Make sure both the vshell and the jvm2vvm are using the same PA number!\n";
        JI_ERROR("openSharedLibraries", "%s", text);
        JI_DEBUG("%s", text);
        closeSharedLibraries();
        return 0;
    }
    // Handed over before the version is asked for, so the bridge has its error routine from the
    // first call on.
    ji.pSetJvmErrorLog(errorLog);
    int version = ji.pRetrieveVersion();
    if (version != JVM2VVM_VERSION) {
        // JVM2VVM_VERSION decides the check, while the expected number in both messages is a
        // literal. Whoever changes the constant must change the texts too.
        JI_ERROR("openSharedLibraries", "Version mismatch between Vshell and shlib\\jvm2vvm. Expected 3 got %d\n", version);
        JI_DEBUG("Version mismatch between Vshell and shlib\\jvm2vvm. Expected 3 got %d\n", version);
        closeSharedLibraries();
        return 0;
    }
    JI_DEBUG("Got jvm2vvm version %d, suffices!\n", version);
    JI_DEBUG("Load of jvm2vvm succeeded\n");
    JI_DEBUG("Enabling debugging into shared libraries\n");
    // Decided once, at load: switching the debug flag on later gives the bridge no debug routine.
    if (ji_debug_on()) ji.pSetJvmDebugLog(jsh_mesg);
    return 1;
}

// Gives the bridge its ways into the queue code. checkForJvmIsRunning calls it once the queue list
// lock exists and before the Java VM starts, so that Java code finds the callbacks in place.
// Without an open bridge it does nothing, as the setter pointers are null then.
void SetCallbackPointers(void)
{
    if (!ji.slHandle) return;
    ji.pSetJvmPutBucketCallBack(jvmPutBucketIntoQueue);
    ji.pSetJvmGetBucketCallBack(jvmGetBucketFromQueue);
    ji.pSetJvmLookupQueueCallBack(jvmLookupQueue);
    ji.pSetJvmInstallListenerCallBack(jvmInstallListener);
}

#if VSE_HAVE_JNI
static int retrieveFunctionPointers(void)
{
    // With a handle already open nothing is loaded again; the answer depends on whether
    // JNI_CreateJavaVM was bound.
    if (ji.slJavaHandle || ji.slJvmHandle) return ji.pMyJNI_CreateJavaVM ? 1 : 0;
    // libjvm by its full path first: libjava needs it already loaded.
    std::string jvm = std::string(ji_java_home()) + "/lib/server/libjvm.so";
    // The Java home's libraries are not executable files, which the
    // runtime's search asks of a library; they are opened by path.
    std::string java = std::string(ji_java_home()) + "/lib/libjava.so";
    // RTLD_GLOBAL offers libjvm's symbols to libraries loaded later, libjava among them. RTLD_NOW
    // resolves everything at once, so an unresolved symbol shows here and not in the middle of a
    // call.
    ji.slJvmHandle = dlopen(jvm.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!ji.slJvmHandle) ji.slJvmHandle = sxl_access("jvm", nullptr);
    ji.slJavaHandle = dlopen(java.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!ji.slJavaHandle) ji.slJavaHandle = sxl_access("java", nullptr);
    // One library is enough to go on. Which of them supplies the functions is settled below.
    if (!ji.slJavaHandle && !ji.slJvmHandle) {
        JI_ERROR("retrieveJNIFunctionPointers", "Unable to open java library (no execute permissions?)");
        JI_DEBUG("Loading java system library dynamically failed\n");
        return 0;
    }
    SharedLibrary from = ji.slJavaHandle;
    // libjava is asked first. If it is not open or lacks the symbol, from moves to libjvm and the
    // lookup is repeated there.
    void *init_args = from ? sxl_trysym(from, "JNI_GetDefaultJavaVMInitArgs") : nullptr;
    if (!init_args) {
        if (!ji.slJvmHandle) {
            JI_ERROR("retrieveJNIFunctionPointers", "Unable to open jvm library (no execute permissions?)");
            JI_DEBUG("Loading jvm system library dynamically failed\n");
            closeSharedLibraries();
            return 0;
        }
        from = ji.slJvmHandle;
        init_args = sxl_trysym(from, "JNI_GetDefaultJavaVMInitArgs");
    }
    // Taken from the same library as the first function, so the two entry points never come from
    // different ones.
    void *create = init_args ? sxl_trysym(from, "JNI_CreateJavaVM") : nullptr;
    if (!init_args || !create) {
        JI_ERROR("retrieveJNIFunctionPointers", "Unable to find shared functions in java system library");
        if (ji.slJavaHandle) sxl_close(ji.slJavaHandle);
        if (ji.slJvmHandle) sxl_close(ji.slJvmHandle);
        // Clearing the handles matters for the check at the top of this function: a handle left
        // set would make the next call return without trying to load again.
        ji.slJavaHandle = ji.slJvmHandle = nullptr;
        JI_DEBUG("Unable to find shared library function in java library\n");
        return 0;
    }
    ji.pMyJNI_GetDefaultJavaVMInitArgs = reinterpret_cast<GetDefaultInitArgsFunction>(init_args);
    ji.pMyJNI_CreateJavaVM = reinterpret_cast<CreateJavaVMFunction>(create);
    JI_DEBUG("Dynamic load of java system library succeeded\n");
    return 1;
}
#endif

// ------------------------------------------------------------------ environment

void AddJavaLibsToEnvVar(const char *variable)
{
    constexpr size_t kMax = 4095;
    // Starts with a colon because it is appended to other directories. With the variable and
    // VORNHOME unset and an installation root of "/opt/v", the final value is
    // "/opt/v/shlib:/usr/lib/jvm/default-java/lib:/usr/lib/jvm/default-java/lib/server:/usr/vorn/shared/shlib".
    std::string java_part = ":" + ji_java_lib_dirs();
    std::string shlib = std::string(get_vse()) + "/shlib";
    const char *old = getvar(variable);
    std::string value = old ? std::string(old) + ":" + shlib + java_part : shlib + java_part;
    // When the whole is too long, the old value and the shlib directory are given up and only the
    // Java directories remain, since the Java VM needs those.
    if (value.size() > kMax) {
        JI_ERROR("AddJavaLibsToEnvVar", "Unable to create environment var SYSLIB_PATH");
        value = java_part;
    }
    const char *vorn = getvar("VORNHOME");
    std::string extra = vorn ? std::string(":") + vorn + "/shlib" : std::string(":/usr/vorn/shared/shlib");
    // Unlike the case above, a part that does not fit here is left out by itself and the value
    // built so far is kept.
    if (value.size() + extra.size() > kMax)
        JI_ERROR("AddJavaLibsToEnvVar", vorn ? "Unable to append VORNHOME environment var to SYSLIB_PATH"
                                             : "Unable to append default VORNHOME environment var to SYSLIB_PATH");
    else
        value += extra;
    // For the debug output only: the new value is built from getvar, not from what getenv returns
    // here.
    if (const char *env = getenv(variable)) {
        JI_DEBUG("Read from environment: %s=%s\n", variable, env);
    } else {
        JI_DEBUG("Can not read %s from environment\n", variable);
        JI_DEBUG("%s should be set by procboot, vlogind or asm_srv\n", variable);
    }
    JI_DEBUG("Setting %s to %s\n", variable, value.c_str());
    vorn_setenv(variable, value.c_str(), 1);
    // Read back through getenv to see that the setting reached the process environment; a failure
    // is logged but does not stop the start.
    const char *back = getenv(variable);
    if (!back) JI_ERROR("AddJavaLibsToEnvVar", "Unable to set environment var SYSLIB_PATH");
    else JI_DEBUG("Readback from environment: %s=%s\n", variable, back);
}

// ------------------------------------------------------------------ class path

void PrependJavaFilesToClassPath(char *buffer, size_t size)
{
    constexpr size_t kRoom = 4096;
    std::string dir = std::string(get_vse()) + "/java";
    // Filled first, so that the caller has a usable class path, the directory alone, even when it
    // cannot be opened and the function returns early.
    std::snprintf(buffer, size, "%s", dir.c_str());
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    std::string path;
    // Begins with the directory's length because the directory is appended further down without
    // going through add.
    size_t running = dir.size();
    auto add = [&](const std::string &part, const char *error, const char *arg) {
        // The length is added before the check and not taken back. With a directory of 20
        // characters, a part of 4080 brings running to 4100 and is refused, and so are all parts
        // after it.
        running += part.size();
        if (running >= kRoom) {
            // With an argument, error is itself the format and must contain one %s; without one it
            // is printed as plain text.
            if (arg) JI_ERROR("PrependJavaFilesToClassPath", error, arg);
            else JI_ERROR("PrependJavaFilesToClassPath", "%s", error);
            return;
        }
        path += part;
    };
    if (const char *vcp = getvar("VSE_CLASSPATH"))
        add(std::string(vcp) + ":", "Unable to prepend VSE_CLASSPATH environment var to classpath", nullptr);
    // The archives come in the order readdir delivers them, which is not sorted. If two of them
    // hold the same class, nothing here fixes which one is found first.
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // Only the exact ending ".jar" counts; ".JAR" is passed over.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".jar") != 0) continue;
        std::string full = dir + "/" + name;
        struct stat st;
        // stat follows symbolic links, so a link to an archive is taken, while a directory named
        // like one is skipped.
        if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        add(full + ":", "Unable to append %s to classpath", full.c_str());
    }
    closedir(d);
    // The directory itself follows its archives, for class files lying loose in it. The final
    // order is VSE_CLASSPATH, archives, directory, CLASSPATH.
    path += dir;
    if (const char *cp = getvar("CLASSPATH"))
        add(std::string(":") + cp, "Unable to append CLASSPATH environment var to classpath", nullptr);
    std::snprintf(buffer, size, "%s", path.c_str());
}

// ------------------------------------------------------------------ options file

int JVMOptListGet(const char *text)
{
    // Compares whole texts, so only an exact repeat is found: "-Xmx64m" and "-Xmx128m" are two
    // different entries.
    for (JvmOption *o = ji.sJVMOptFirst; o; o = o->next)
        if (std::strcmp(o->text, text) == 0) return 1;
    return 0;
}

int JVMOptListAdd(const char *text)
{
    // Copies the text, because read_jvmoptfile passes its line buffer and overwrites it with the
    // next line.
    auto *o = new JvmOption{strdup(text), nullptr};
    if (ji.sJVMOptLast) ji.sJVMOptLast->next = o;
    else ji.sJVMOptFirst = o;
    ji.sJVMOptLast = o;
    return 0;
}

// Also forgets the class path and the mark that the file was read, so the next startJavaVM reads
// the options file anew.
void JVMOptListClear(void)
{
    for (JvmOption *o = ji.sJVMOptFirst; o;) {
        JvmOption *next = o->next;
        std::free(o->text);
        delete o;
        o = next;
    }
    ji.sJVMOptFirst = ji.sJVMOptLast = nullptr;
    ji.sJVMOptinit = false;
    ji.jvmoptClassPath.clear();
    ji.have_class_path = false;
}

// The length 18 is written out wherever this prefix is compared or skipped, here and in
// javaBuildOptions; a change of the text must change those numbers too.
static const char kClassPathOption[] = "-Djava.class.path=";   // 18 characters

// Returns -1 if the file cannot be opened and 0 otherwise, even when it holds no options.
int read_jvmoptfile(const char *path)
{
    FILE *f = std::fopen(path, "rt");
    if (!f) return -1;
    JI_DEBUG("Reading %s:\n", path);
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        // Remembers whether fgets reached the line's end, before the end is stripped. A last line
        // without a newline is not whole either, which is why the length is tested as well.
        bool whole = n > 0 && line[n - 1] == '\n';
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        if (!whole && n == sizeof line - 1) {
            // The rest of an over-long line is not an option of its own.
            int c;
            // For a line of 5000 characters fgets delivers 4095; this loop drops the other 905 and
            // the newline, and the first 4095 are kept as the option.
            while ((c = std::fgetc(f)) != EOF && c != '\n') {}
        }
        // Empty lines, comment lines and exact repeats are skipped. Blanks are not trimmed, so a
        // "#" after a space does not start a comment.
        if (!line[0] || line[0] == '#' || JVMOptListGet(line)) continue;
        JVMOptListAdd(line);
        JI_DEBUG("%s\n", line);
        if (std::strncmp(line, "-Xmx", 4) == 0 && java_max_heap_size != 0) {
            JI_DEBUG("Skipping resource java_max_heap_size=%d because of %s in %s\n", int(java_max_heap_size), line, path);
            // A heap size in the file wins over the resource: with 0 here javaBuildOptions adds no
            // -Xmx of its own.
            java_max_heap_size = 0;
        } else if (std::strncmp(line, "-Djava.compiler=", 16) == 0 && java_jit_compiler_on == 0) {
            JI_DEBUG("Skipping resource java_jit_compiler_on=%d because of %s in %s\n", 0, line, path);
            // The same for the compiler choice: with 1 here javaBuildOptions does not add
            // "-Djava.compiler=NONE" beside the file's option.
            java_jit_compiler_on = 1;
        } else if (std::strncmp(line, kClassPathOption, 18) == 0) {
            // If the file has several different class path lines, the last one counts. The line
            // also stays in the list, where javaBuildOptions passes over it.
            ji.jvmoptClassPath = line + 18;
            ji.have_class_path = true;
        }
    }
    std::fclose(f);
    return 0;
}

// The options file comes from JVM_OPTIONS_FILE or the installation root,
// never from the current directory: a file there would let whoever owns the
// directory choose the options (and an agent) of the Java VM.
int read_jvm_options(void)
{
    // Set before the read, so a file that failed to open is not looked for again until
    // JVMOptListClear.
    ji.sJVMOptinit = true;
    if (const char *named = getvar("JVM_OPTIONS_FILE")) {
        if (read_jvmoptfile(named) < 0) {
            JI_DEBUG("JVM_OPTIONS_FILE specified, but can not find %s\n", named);
            JI_ERROR("read_jvm_options", "JVM_OPTIONS_FILE specified, but can not find %s", named);
            // A file named explicitly must be readable, or the start fails. The default file is
            // optional, and its absence is ignored below.
            return -E2BIG;
        }
    } else {
        std::string path = std::string(get_vse()) + "/java/jvm_options";
        read_jvmoptfile(path.c_str());
    }
    // 1 if there are options and 0 if not; startJavaVM treats only negative results as errors.
    return ji.sJVMOptFirst ? 1 : 0;
}

// Writes the options into slots of 4096 bytes and returns how many were used. The class path comes
// first, then the options made from resources, then the file's lines in their order.
int javaBuildOptions(char options[][4096], int max)
{
    int n = 0;
    auto push = [&](const std::string &text) {
        // Options beyond max are dropped silently, so the caller must provide enough slots; a text
        // too long for its slot is cut.
        if (n < max) std::snprintf(options[n++], 4096, "%s", text.c_str());
    };
    char class_path[4096];
    PrependJavaFilesToClassPath(class_path, sizeof class_path);
    std::string cp = kClassPathOption;
    // The class path from the options file goes in front, so its classes are found before those of
    // the installation.
    if (ji.have_class_path) cp += ji.jvmoptClassPath + ":";
    // Keeps the option and its terminator within one slot. Without a path from the file, cp is 18
    // characters long, so a class_path of 4076 still fits and one of 4077 is left out whole rather
    // than cut in the middle of a name.
    if (cp.size() + std::strlen(class_path) > 4094)
        JI_ERROR("startJavaVM", "Unable to append constructed classpath to %s", class_path);
    else
        cp += class_path;
    JI_DEBUG("Setting JVM classpath to %s\n", cp.c_str());
    push(cp);
    if (java_jit_compiler_on == 0) {
        JI_DEBUG("Turning JIT compiler off\n");
        push("-Djava.compiler=NONE");
    }
    if (java_max_heap_size != 0) {
        JI_DEBUG("Max heap size set to %d\n", int(java_max_heap_size));
        // The number carries no unit, which the Java VM reads as bytes.
        push("-Xmx" + std::to_string(java_max_heap_size));
    }
    // Class path lines are left out because the first option already contains theirs; a second one
    // would compete with it.
    for (JvmOption *o = ji.sJVMOptFirst; o; o = o->next)
        if (std::strncmp(o->text, kClassPathOption, 18) != 0) push(o->text);
    return n;
}

// ------------------------------------------------------------------ versions

void getJVMBuildVersions(const char *version, int *major, int *minor, int *micro)
{
    *major = *minor = *micro = 0;
    // The results are already 0 here, and any part the text does not have stays 0.
    if (!version) return;
    std::string v = version;
    size_t dot = v.find('.');
    std::string first = v.substr(0, dot);
    // With text before the number, only the two characters before the first dot are used: "jdk
    // 1.3.1" gives " 1", which atoi reads as 1, and "openjdk 17.0.2" gives "17".
    if (dot != std::string::npos && dot >= 3) first = v.substr(dot - 2, 2);
    *major = std::atoi(first.c_str());
    // A bare "17" ends here as 17, 0, 0.
    if (dot == std::string::npos) return;
    std::string rest = v.substr(dot + 1);
    size_t dot2 = rest.find('.');
    *minor = std::atoi(rest.substr(0, dot2).c_str());
    if (dot2 == std::string::npos) return;
    std::string m = rest.substr(dot2 + 1);
    // Cuts off an update or build suffix: "1.8.0_292" leaves "0" and yields 1, 8, 0.
    m = m.substr(0, m.find('_'));
    m = m.substr(0, m.find('-'));
    *micro = std::atoi(m.c_str());
}

// Not a three-way comparison: -1 means actual is older than recommended, and 0 means equal or
// newer.
int compJVMVersions(const char *recommended, const char *actual)
{
    int r[3], a[3];
    getJVMBuildVersions(recommended, &r[0], &r[1], &r[2]);
    getJVMBuildVersions(actual, &a[0], &a[1], &a[2]);
    // The first differing part decides. For 1.3.1 against 17.0.2 the 17 settles it, and the
    // smaller minor number 0 is never looked at.
    for (int i = 0; i < 3; i++) {
        if (a[i] < r[i]) return -1;
        if (a[i] > r[i]) return 0;
    }
    return 0;
}

// ------------------------------------------------------------------ the Java VM

#if VSE_HAVE_JNI
static void checkJVMVersion(void)
{
    // The outcome is only a debug message; an old Java version does not stop the start.
    char version[1024] = "";
    if (getJavaSystemInfo(version, sizeof version, "java.version") < 0) return;
    if (char *q = std::strchr(version, '"')) *q = 0;
    version[256] = 0;
    static const char recommended[] = "1.3.1";
    if (compJVMVersions(recommended, version) < 0)
        JI_DEBUG("Warning: got Java version %s, recommended %s or higher\n", version, recommended);
    else
        JI_DEBUG("Got Java version %s, recommended %s or higher\n", version, recommended);
}

// Must run while javaVMEnv is still set, as the global references are released through it. It also
// copes with a pair of which only one was loaded.
static void unloadJavaDaemonClasses(void)
{
    JI_DEBUG("Unloading Java daemon classes\n");
    if (ji.javaVMEnv) {
        if (ji.jvmDispatchMethodListenerClass) ji.javaVMEnv->DeleteGlobalRef(ji.jvmDispatchMethodListenerClass);
        if (ji.jvmQueueListenerDaemonClass) ji.javaVMEnv->DeleteGlobalRef(ji.jvmQueueListenerDaemonClass);
    }
    ji.jvmDispatchMethodListenerClass = ji.jvmQueueListenerDaemonClass = nullptr;
}

// Loads a class and returns a global reference to it, or null after logging. name uses slashes, as
// FindClass wants; dotted serves only the message.
static jclass ji_global_class(const char *name, const char *dotted)
{
    JNIEnv *env = ji.javaVMEnv;
    jclass local = env->FindClass(name);
    jclass global = local ? static_cast<jclass>(env->NewGlobalRef(local)) : nullptr;
    if (local) env->DeleteLocalRef(local);
    if (!global) {
        // A failed FindClass leaves an exception pending, and most JNI calls may not be made until
        // it is cleared.
        if (env->ExceptionCheck()) env->ExceptionClear();
        JI_ERROR("loadJavaDaemonClasses()", "Unable to load class: %s", dotted);
    }
    return global;
}

static int loadJavaDaemonClasses(void)
{
    JI_DEBUG("Loading Java daemon classes\n");
    if (!ji.javaVMEnv) {
        JI_DEBUG("Loading Java daemon classes failed: no VM avaialable\n");
        return -1;
    }
    ji.jvmDispatchMethodListenerClass =
        ji_global_class("com/vorn/vornvm/DispatchMethodListener", "com.vorn.vornvm.DispatchMethodListener");
    // The second class is tried only if the first was found. If either is missing, both are given
    // up, so the two fields are set together or not at all.
    if (ji.jvmDispatchMethodListenerClass)
        ji.jvmQueueListenerDaemonClass =
            ji_global_class("com/vorn/vornvm/QueueListenerDaemon", "com.vorn.vornvm.QueueListenerDaemon");
    if (!ji.jvmDispatchMethodListenerClass || !ji.jvmQueueListenerDaemonClass) {
        unloadJavaDaemonClasses();
        return -1;
    }
    return 0;
}
#endif

// Calls a static void Java method. The variable arguments must match the signature in number and
// JNI type. Returns -1 if the call could not be made and 0 once it was, even if the method threw.
int executeStaticJavaMethod(void *cls, const char *name, const char *signature, ...)
{
    JI_DEBUG("Starting method %s with signature %s on C-level\n", name, signature);
    const char *close = signature ? std::strchr(signature, ')') : nullptr;
    // The character after ")" is the return type: "(I)V" passes, "()I" is refused. A missing
    // signature is refused as well.
    if (!close || close[1] != 'V') {
        JI_ERROR("executeStaticJavaMethod", "Only static void method calls are supported");
        return -1;
    }
#if VSE_HAVE_JNI
    if (!ji.javaVMEnv || !cls) return -1;
    // A Java thread that puts into a queue with a Java listener calls with
    // its own environment, never the VM thread's.
    JNIEnv *env = nullptr;
    // Fails for a thread that is not attached to the Java VM; such a thread is not attached here
    // but gets -1.
    if (ji.javaVM->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_2) != JNI_OK || !env) return -1;
    // Drops an exception left from earlier, since a method lookup may not be made with one
    // pending.
    env->ExceptionClear();
    jmethodID m = env->GetStaticMethodID(static_cast<jclass>(cls), name, signature);
    if (!m) {
        env->ExceptionClear();
        JI_ERROR("executeStaticJavaMethod", "Unable to locate static void method %s for this class\nsignature is %s",
                 name, signature);
        JI_DEBUG("Method %s with signature %s failed\n", name, signature);
        return -1;
    }
    va_list ap;
    va_start(ap, signature);
    env->CallStaticVoidMethodV(static_cast<jclass>(cls), m, ap);
    va_end(ap);
    // An exception left pending would surface in some later, unrelated JNI call or in the Java
    // caller, so it is printed and cleared here.
    if (env->ExceptionOccurred()) {
        JI_DEBUG("Exception occured in %s %s\n", name, signature);
        env->ExceptionDescribe();
        env->ExceptionClear();
        JI_DEBUG("Exception cleared\n");
    }
    return 0;
#else
    return -1;
#endif
}

// Copies a Java system property into buffer, cut to size. Must run in the thread that started the
// Java VM, as it uses that thread's environment. A property that does not exist gives 0 and an
// empty text, so callers that care must look at the buffer.
int getJavaSystemInfo(char *buffer, int size, const char *name)
{
    if (!buffer || size <= 0) return -1;
    buffer[0] = 0;
#if VSE_HAVE_JNI
    JNIEnv *env = ji.javaVMEnv;
    if (!env) {
        JI_DEBUG("Loading Java lang system classes failed: no VM avaialable\n");
        return -1;
    }
    jclass sys = env->FindClass("java/lang/System");
    if (!sys) {
        env->ExceptionClear();
        JI_DEBUG("Loading Java lang system classes failed: class not found\n");
        return -1;
    }
    jmethodID m = env->GetStaticMethodID(sys, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
    if (!m) {
        env->ExceptionClear();
        env->DeleteLocalRef(sys);
        JI_DEBUG("Method getProperty with signature (String)String failed\n");
        return -1;
    }
    jstring key = env->NewStringUTF(name);
    auto value = static_cast<jstring>(env->CallStaticObjectMethod(sys, m, key));
    // If getProperty threw, value is null and the buffer keeps its empty text.
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (value) {
        if (const char *chars = env->GetStringUTFChars(value, nullptr)) {
            std::snprintf(buffer, size_t(size), "%s", chars);
            env->ReleaseStringUTFChars(value, chars);
        }
        env->DeleteLocalRef(value);
    }
    if (key) env->DeleteLocalRef(key);
    env->DeleteLocalRef(sys);
    return 0;
#else
    (void)name;
    return -1;
#endif
}

// Null until the daemon classes are loaded and again after stopJavaVM. The reference stays owned
// by this module; callers must not delete it.
void *javaDispatcherListenerDaemonClass(void)
{
#if VSE_HAVE_JNI
    return ji.jvmQueueListenerDaemonClass;
#else
    return nullptr;
#endif
}

// Turns true as soon as the Java VM is created, while startJavaVM is still loading classes, and
// false again in stopJavaVM.
bool javaVmRunning(void)
{
#if VSE_HAVE_JNI
    return ji.javaVMEnv != nullptr;
#else
    return false;
#endif
}

int startJavaVM(int request_queue_id)
{
#if VSE_HAVE_JNI
    // Done before the Java VM is created, because it forms java.library.path from this variable.
    AddJavaLibsToEnvVar("LD_LIBRARY_PATH");
    if (!retrieveFunctionPointers()) return -ENOENT;
    if (!ji.sJVMOptinit) {
        int rc = read_jvm_options();
        if (rc < 0) return rc;
    }
    // Three slots for the options javaBuildOptions makes itself: class path, compiler off and heap
    // size. With one more for each line of the file, none is dropped.
    int count = 3;
    for (JvmOption *o = ji.sJVMOptFirst; o; o = o->next) count++;
    // The option strings below point into this block, so it must live until JNI_CreateJavaVM has
    // returned.
    std::unique_ptr<char[][4096]> texts(new char[count][4096]);
    int n = javaBuildOptions(texts.get(), count);
    std::unique_ptr<JavaVMOption[]> options(new JavaVMOption[size_t(n)]());
    JI_DEBUG("Starting the JavaVM using JNI with options:\n");
    for (int i = 0; i < n; i++) {
        options[i].optionString = texts[i];
        JI_DEBUG("%s\n", texts[i]);
    }
    JavaVMInitArgs args{};
    args.version = 0x10002;
    args.nOptions = n;
    args.options = options.get();
    // An option the Java VM does not know makes its creation fail instead of being skipped, so a
    // misspelt line in the options file prevents the start.
    args.ignoreUnrecognized = JNI_FALSE;
    // The VM's user-signal handlers, for taking them back afterwards.
    struct sigaction vm_usr1, vm_usr2;
    // With a null new action sigaction only reads. This has to happen before the creation, which
    // may replace both handlers.
    sigaction(SIGUSR1, nullptr, &vm_usr1);
    sigaction(SIGUSR2, nullptr, &vm_usr2);
    JavaVM *vm = nullptr;
    void *env = nullptr;
    jint rc = ji.pMyJNI_CreateJavaVM(&vm, &env, &args);
    if (rc < 0 || !env) {
        JI_DEBUG("Failed to start the JavaVM\n");
        return -ENOENT;
    }
    ji.javaVM = vm;
    ji.javaVMEnv = static_cast<JNIEnv *>(env);
    checkJVMVersion();
    if (override_java_signals) {
        JI_DEBUG("Overriding signal handlers of JavaVM%s %s \n", override_java_sigusr1 ? "" : " (excluding SIGUSR1)",
                 override_java_sigusr2 ? "" : " (excluding SIGUSR2)");
        // The Java VM's handler of SIGFPE stays: its compiled code raises
        // it for a division by zero and would hang without it.
        struct sigaction fpe, java_usr1, java_usr2;
        // The Java VM's handlers are read before set_signalhandlers and written back after it, so
        // whatever it installs for these three signals is replaced. With override_java_sigusr1 on
        // and override_java_sigusr2 off, SIGUSR1 gets vm_usr1 and SIGUSR2 gets java_usr2.
        sigaction(SIGFPE, nullptr, &fpe);
        sigaction(SIGUSR1, nullptr, &java_usr1);
        sigaction(SIGUSR2, nullptr, &java_usr2);
        set_signalhandlers();
        sigaction(SIGFPE, &fpe, nullptr);
        sigaction(SIGUSR1, override_java_sigusr1 ? &vm_usr1 : &java_usr1, nullptr);
        sigaction(SIGUSR2, override_java_sigusr2 ? &vm_usr2 : &java_usr2, nullptr);
    } else {
        JI_DEBUG("Using Java signal handlers (for e.g. SIGFPE)\n");
    }
    if (loadJavaDaemonClasses() < 0) {
        JI_DEBUG("Failed to load Java daemon classes\n");
        // The Java VM is already running at this point; the cleanup is left to the caller,
        // checkForJvmIsRunning, which calls stopJavaVM on a negative result.
        return -ESRCH;
    }
    JI_DEBUG("Starting DispatchMethodListener at java side\n");
    // executeStaticJavaMethod returns 0 even if start threw, so its result alone proves little.
    // The second test asks whether the request queue really got its Java listener.
    if (executeStaticJavaMethod(ji.jvmDispatchMethodListenerClass, "start", "(I)V", jint(request_queue_id)) < 0 ||
        !javaQueueHasJavaListener(request_queue_id)) {
        JI_ERROR("startJavaVM", "Unable to start dispatch method listener - Check versions of jvm2vvm and vshell");
        JI_DEBUG("Unable to start dispatch method listener at java side, check versions of jvm2vvm, vshell and vjvmi.jar");
        return -ESRCH;
    }
    char path[4096];
    // For the debug line only. The result needs no check, as the buffer is made empty before
    // anything can fail.
    getJavaSystemInfo(path, sizeof path, "java.library.path");
    JI_DEBUG("java.library.path=%s\n", path);
    JI_DEBUG("JavaVM succesfully started\n");
    return 0;
#else
    (void)request_queue_id;
    return -ENOENT;
#endif
}

// Also used after a start that failed halfway, so each step checks whether its part exists. The
// order matters: queues first, then the Java daemons, then the class references, and the
// environment last, because the steps before it use it.
int stopJavaVM(void)
{
    JI_DEBUG("Removing all Java queues\n");
    destroyJavaStructsOfProces(nullptr);
    JI_DEBUG("Stopping QueueListenerDaemons (if any) at Java side\n");
#if VSE_HAVE_JNI
    // Must precede unloadJavaDaemonClasses, which releases the class this call needs.
    if (ji.jvmQueueListenerDaemonClass) executeStaticJavaMethod(ji.jvmQueueListenerDaemonClass, "stopAll", "()V");
    unloadJavaDaemonClasses();
    if (ji.javaVM) {
        JI_DEBUG("Giving JavaVM time to cleanup\n");
        // Waits 2.5 seconds for the Java side to finish; skipped when no Java VM was created.
        al_msleep(2500);
    }
    // The Java VM is not destroyed: it ends with the process.
    ji.javaVM = nullptr;
    ji.javaVMEnv = nullptr;
#endif
    execJavaReturnQueue = nullptr;
    execJavaRequestQueue = nullptr;
    JI_DEBUG("Stop of JavaVM succeeded\n");
    return 0;
}

int javaStopVm(void)
{
    // The request queue marks a started Java VM: without it there is nothing to stop, so a second
    // call returns 0 at once.
    if (!execJavaRequestQueue) return 0;
    int rc = stopJavaVM();
    execJavaRequestQueue = nullptr;
    closeSharedLibraries();
    return rc;
}

// Returns 0 when Java methods can be called and a negative errno value otherwise. Each step needs
// the one before it: bridge, queue list lock, callbacks, request queue, Java VM, return queue. A
// failure undoes the steps already taken.
int checkForJvmIsRunning(void)
{
    if (ji.initialized) return ji.retVal;
    ji.initialized = true;
    // Made before any Java thread exists: the log routines only use it.
    ji_make_log_lock();
    JI_DEBUG("Trying to start JavaVM\n");
    if (!openSharedLibraries()) return ji.retVal = -ENOENT;
    if (javaQueueListLockCreate() < 0) {
        log_mesg(__FILE__, __LINE__, "checkForJvmIsRunning", 0, "Failed to create semaphore for queue handling\n");
        JI_DEBUG("Failed to create semaphore for queue handling\n");
        closeSharedLibraries();
        return ji.retVal = -ENOENT;
    }
    SetCallbackPointers();
    // Made before the Java VM starts, because the listener on the Java side is started with this
    // queue's id.
    execJavaRequestQueue = newJavaQueue(nullptr);
    // For the fallback in retrieveFunctionPointers, which looks for "jvm" and "java" by bare name
    // when opening by path has failed.
    sxl_addlibpath(ji_java_lib_dirs().c_str());
    ji.retVal = execJavaRequestQueue ? startJavaVM(execJavaRequestQueue->id) : -ENOENT;
    if (ji.retVal < 0) {
        JI_DEBUG("Unable to start JavaVM - JVMI not available\n");
        JI_ERROR("checkForJvmIsRunning", "Unable to start the JavaVM - JVMI not available!");
        stopJavaVM();
        execJavaRequestQueue = nullptr;
        closeSharedLibraries();
        return ji.retVal;
    }
    // Results of Java methods come back through this queue, so it is useful only with a listener
    // on it; lacking either counts as a failed start.
    execJavaReturnQueue = newJavaQueue(nullptr);
    if (!execJavaReturnQueue || installVvmListenerOnJavaQueue(execJavaReturnQueue, nullptr, 0, 2) < 0) {
        // The Java VM has been stopped: later calls fail instead of waiting
        // for results nobody can deliver.
        stopJavaVM();
        execJavaReturnQueue = nullptr;
        execJavaRequestQueue = nullptr;
        closeSharedLibraries();
        JI_ERROR("checkForJvmIsRunning",
                 "Failed to install listener to intercept return values of Java methods, return values not checked.");
        ji.retVal = -ESRCH;
    }
    return ji.retVal;
}

// Forgets the outcome and the options, so the next checkForJvmIsRunning runs the start sequence
// again. It neither stops a running Java VM nor closes a library.
void javaResetForTests(void)
{
    ji.initialized = false;
    ji.retVal = 0;
    JVMOptListClear();
}

// Takes effect at the next openSharedLibraries that finds no bridge open, so it must be called
// before the first start. Null restores the usual name.
void javaSetBridgeName(const char *stem) { ji.bridge = stem ? stem : "jvm2vvm"; }
