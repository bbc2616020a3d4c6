#pragma once
// The libssh functions the SSH client calls, looked up in libssh.so.4 when the
// client first needs them rather than linked into the program: libssh, with
// the Kerberos libraries beneath it, would otherwise be loaded and relocated
// at every start, in front of the first window, though most sessions never
// open a connection. Every caller runs on a worker (a connection's own
// thread, the key check's), so the loading happens there too.
//
// Only ssh_connection.cpp and ssh_probe.cpp call these.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace norbrel {

// Every function of libssh the client uses.
#define NORBREL_LIBSSH_FUNCTIONS(X)    \
    X(ssh_init)                        \
    X(ssh_new)                         \
    X(ssh_free)                        \
    X(ssh_options_set)                 \
    X(ssh_set_callbacks)               \
    X(ssh_connect)                     \
    X(ssh_is_connected)                \
    X(ssh_disconnect)                  \
    X(ssh_get_error)                   \
    X(ssh_get_fd)                      \
    X(ssh_session_is_known_server)     \
    X(ssh_session_update_known_hosts)  \
    X(ssh_pki_import_privkey_base64)   \
    X(ssh_key_free)                    \
    X(ssh_userauth_publickey)          \
    X(ssh_userauth_password)           \
    X(ssh_channel_new)                 \
    X(ssh_channel_open_session)        \
    X(ssh_channel_request_exec)        \
    X(ssh_channel_request_send_signal) \
    X(ssh_channel_read_timeout)        \
    X(ssh_channel_read_nonblocking)    \
    X(ssh_channel_is_eof)              \
    X(ssh_channel_is_open)             \
    X(ssh_channel_get_exit_status)     \
    X(ssh_channel_close)               \
    X(ssh_channel_free)                \
    X(sftp_new)                        \
    X(sftp_init)                       \
    X(sftp_free)                       \
    X(sftp_get_error)                  \
    X(sftp_opendir)                    \
    X(sftp_readdir)                    \
    X(sftp_dir_eof)                    \
    X(sftp_closedir)                   \
    X(sftp_attributes_free)            \
    X(sftp_open)                       \
    X(sftp_fstat)                      \
    X(sftp_stat)                       \
    X(sftp_read)                       \
    X(sftp_write)                      \
    X(sftp_close)                      \
    X(sftp_mkdir)

struct SshApi {
#define NORBREL_LIBSSH_MEMBER(name) decltype(&::name) name = nullptr;
    NORBREL_LIBSSH_FUNCTIONS(NORBREL_LIBSSH_MEMBER)
#undef NORBREL_LIBSSH_MEMBER

    // The library's file name, its SONAME.
    static constexpr const char* library = "libssh.so.4";

    // libssh loaded and initialised, once for the process; the library stays
    // loaded until the process ends. Throws SshLibraryUnavailable; a later
    // call tries again. Safe from any thread.
    static const SshApi& get();
    // Looks every function up in the library `fileName`, throwing
    // SshLibraryUnavailable naming it and what it lacks.
    static SshApi load(const char* fileName);
};

} // namespace norbrel
