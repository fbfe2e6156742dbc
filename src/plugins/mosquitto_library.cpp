// libmosquitto, loaded when the mqtt plugin first calls it rather than linked: the library
// brings OpenSSL, whose pages (some 1.7 MB) a configuration without MQTT should not pay. The
// functions the plugin calls are defined here under their own names and pass the call on;
// without the library each reports as the library does when it fails (null, an error code),
// after one message that says why.
#include <dlfcn.h>
#include <mosquitto.h>

#include "core/log.h"

#ifndef TABLOTRON_MQTT_LIBRARY
// A definition given by the build takes precedence over this one. The name holds no slash, so
// dlopen looks for it along the dynamic linker's search path instead of at a fixed place.
#define TABLOTRON_MQTT_LIBRARY "libmosquitto.so.1"
#endif

namespace {

// Gives the handle that resolve() searches, loading the library at the first call. The outcome of
// that call stands for the rest of the process, a failure included. The handle is not closed
// again, because the function pointers kept in the wrappers below point into the library.
void* library() {
    // The initializer of a local static runs once even when several threads arrive together, so
    // there is one dlopen and at most one message.
    static void* const handle = [] {
        // RTLD_NOW binds all undefined symbols here, so a library with an unmet dependency fails
        // where it can be reported instead of in the middle of a later call. RTLD_LOCAL keeps its
        // names out of the global scope, where the wrappers below have the same ones.
        void* loaded = dlopen(TABLOTRON_MQTT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (loaded == nullptr) {
            // dlerror clears its state when read, so it is called once and the text kept. It may
            // return null, which must not reach %s.
            const char* why = dlerror();
            log_error("[MQTT] cannot load the MQTT library %s: %s", TABLOTRON_MQTT_LIBRARY, why ? why : "not found");
        }
        return loaded;
    }();
    return handle;
}

// Function is a function type, taken by decltype from the declaration in mosquitto.h, so the
// pointer has the signature of the header. Null comes back both without a library and for a single
// name it does not export; the wrapper then uses its fallback for that function alone.
template <typename Function>
Function* resolve(const char* name) {
    void* handle = library();
    // The null test matters: glibc takes a null handle as RTLD_DEFAULT, and a search of the global
    // scope could find the wrapper of the same name, which would then call itself without end.
    return handle ? reinterpret_cast<Function*>(dlsym(handle, name)) : nullptr;
}

}  // namespace

// Each function's address is looked up once.
#define PASS_ON(result, name, parameters, arguments, fallback)                  \
    result name parameters {                                                    \
        static auto* const function = resolve<decltype(name)>(#name);           \
        return function ? function arguments : fallback;                        \
    }
// A void function has no fallback to return, so without its target the call simply does nothing.
#define PASS_ON_VOID(name, parameters, arguments)                               \
    void name parameters {                                                      \
        static auto* const function = resolve<decltype(name)>(#name);           \
        if (function) function arguments;                                       \
    }

extern "C" {

// Parameters and arguments stand in their own parentheses so that their commas do not split the
// macro's arguments; pasted behind the pointer they form the call, as in function (mosq, mid, sub,
// qos). A parameter list that differs from the header's does not compile, since C linkage allows
// no overloads.
PASS_ON(int, mosquitto_lib_init, (void), (), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_lib_cleanup, (void), (), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(struct mosquitto*, mosquitto_new, (const char* id, bool clean_session, void* obj), (id, clean_session, obj),
        nullptr)
PASS_ON_VOID(mosquitto_destroy, (struct mosquitto * mosq), (mosq))
PASS_ON(int, mosquitto_connect_async, (struct mosquitto * mosq, const char* host, int port, int keepalive),
        (mosq, host, port, keepalive), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_disconnect, (struct mosquitto * mosq), (mosq), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON_VOID(mosquitto_connect_callback_set, (struct mosquitto * mosq, void (*on_connect)(struct mosquitto*, void*, int)),
             (mosq, on_connect))
PASS_ON_VOID(mosquitto_disconnect_callback_set,
             (struct mosquitto * mosq, void (*on_disconnect)(struct mosquitto*, void*, int)), (mosq, on_disconnect))
PASS_ON_VOID(mosquitto_message_callback_set,
             (struct mosquitto * mosq, void (*on_message)(struct mosquitto*, void*, const struct mosquitto_message*)),
             (mosq, on_message))
PASS_ON_VOID(mosquitto_log_callback_set,
             (struct mosquitto * mosq, void (*on_log)(struct mosquitto*, void*, int, const char*)), (mosq, on_log))
PASS_ON(int, mosquitto_loop_misc, (struct mosquitto * mosq), (mosq), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_loop_read, (struct mosquitto * mosq, int max_packets), (mosq, max_packets),
        MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_loop_write, (struct mosquitto * mosq, int max_packets), (mosq, max_packets),
        MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_socket, (struct mosquitto * mosq), (mosq), -1)
PASS_ON(bool, mosquitto_want_write, (struct mosquitto * mosq), (mosq), false)
PASS_ON(int, mosquitto_subscribe, (struct mosquitto * mosq, int* mid, const char* sub, int qos), (mosq, mid, sub, qos),
        MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_publish,
        (struct mosquitto * mosq, int* mid, const char* topic, int payloadlen, const void* payload, int qos, bool retain),
        (mosq, mid, topic, payloadlen, payload, qos, retain), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_username_pw_set, (struct mosquitto * mosq, const char* username, const char* password),
        (mosq, username, password), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_tls_set,
        (struct mosquitto * mosq, const char* cafile, const char* capath, const char* certfile, const char* keyfile,
         int (*pw_callback)(char* buf, int size, int rwflag, void* userdata)),
        (mosq, cafile, capath, certfile, keyfile, pw_callback), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_tls_opts_set, (struct mosquitto * mosq, int cert_reqs, const char* tls_version, const char* ciphers),
        (mosq, cert_reqs, tls_version, ciphers), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_tls_insecure_set, (struct mosquitto * mosq, bool value), (mosq, value), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_pub_topic_check, (const char* topic), (topic), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_sub_topic_check, (const char* topic), (topic), MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(int, mosquitto_topic_matches_sub, (const char* sub, const char* topic, bool* result), (sub, topic, result),
        MOSQ_ERR_NOT_SUPPORTED)
PASS_ON(const char*, mosquitto_strerror, (int mosq_errno), (mosq_errno), "the MQTT library could not be loaded")
PASS_ON(const char*, mosquitto_connack_string, (int connack_code), (connack_code), "the MQTT library could not be loaded")

}  // extern "C"
