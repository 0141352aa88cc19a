// SPDX-License-Identifier: Apache-2.0
// The scheduler's job events on the system bus.
#include "job_events.h"

#ifdef MAINT_HAVE_DBUS

#include <dbus/dbus.h>
#include <poll.h>

namespace {

constexpr char notifierInterface[] = "org.cups.cupsd.Notifier";
constexpr unsigned endedStates = 6;  // stopped and later: cancelled, aborted, completed

DBusConnection* bus(void* connection) { return static_cast<DBusConnection*>(connection); }

constexpr unsigned idleOrStopped[] = {3, 5};  // the printer states of a queue that has let go

// Reads the argument at the iterator if it has the type, and moves on.
template <typename Value>
bool take(DBusMessageIter& argument, int type, Value& value) {
    if (dbus_message_iter_get_arg_type(&argument) != type) return false;
    dbus_message_iter_get_basic(&argument, &value);
    dbus_message_iter_next(&argument);
    return true;
}

// Adds what a notifier signal tells. Its arguments are the event's text, the printer's URI,
// name, state, reasons and whether it accepts jobs; a job's event then has the job's id, state,
// reasons and name.
void hear(DBusMessage* message, JobEvents::Heard& heard) {
    if (!dbus_message_has_interface(message, notifierInterface)) return;
    DBusMessageIter argument;
    if (!dbus_message_iter_init(message, &argument)) return;
    const char *text = nullptr, *uri = nullptr, *queue = nullptr, *reasons = nullptr;
    dbus_uint32_t printerState = 0, id = 0, jobState = 0;
    dbus_bool_t accepting = FALSE;
    if (!take(argument, DBUS_TYPE_STRING, text) || !take(argument, DBUS_TYPE_STRING, uri) ||
        !take(argument, DBUS_TYPE_STRING, queue) ||
        !take(argument, DBUS_TYPE_UINT32, printerState) ||
        !take(argument, DBUS_TYPE_STRING, reasons) || !take(argument, DBUS_TYPE_BOOLEAN, accepting))
        return;
    if (take(argument, DBUS_TYPE_UINT32, id) && take(argument, DBUS_TYPE_UINT32, jobState)) {
        heard.seen.push_back(static_cast<int>(id));
        if (jobState >= endedStates) heard.jobs.push_back(static_cast<int>(id));
        return;
    }
    // A printer's event, of a subscription that may take in no job events.
    for (const unsigned state : idleOrStopped) {
        if (printerState == state) heard.queues.push_back(queue);
    }
}

}  // namespace

JobEvents::JobEvents(bool listen) {
    if (!listen) return;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (connection == nullptr) {
        dbus_error_free(&error);
        return;
    }
    // A bus that goes away must not end lpmaint: it then asks the scheduler instead.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    dbus_bus_add_match(connection,
                       "type='signal',interface='org.cups.cupsd.Notifier',"
                       "path='/org/cups/cupsd/Notifier'",
                       &error);
    if (dbus_error_is_set(&error)) {
        dbus_error_free(&error);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return;
    }
    connection_ = connection;
}

bool JobEvents::listening() const {
    return connection_ != nullptr && dbus_connection_get_is_connected(bus(connection_));
}

JobEvents::~JobEvents() {
    if (connection_ == nullptr) return;
    dbus_connection_close(bus(connection_));
    dbus_connection_unref(bus(connection_));
}

JobEvents::Heard JobEvents::wait(int milliseconds) {
    Heard heard;
    DBusConnection* connection = bus(connection_);
    if (!listening()) return heard;
    const auto read = [&] {
        dbus_connection_read_write(connection, 0);
        while (DBusMessage* message = dbus_connection_pop_message(connection)) {
            hear(message, heard);
            dbus_message_unref(message);
        }
    };
    read();  // what arrived already
    if (!heard.empty()) return heard;
    int fd = -1;
    if (!dbus_connection_get_unix_fd(connection, &fd)) return heard;
    // poll, not the library's own wait, so that SIGINT and SIGTERM end it at once.
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, milliseconds) > 0) read();
    return heard;
}

#else

JobEvents::JobEvents(bool) {}
bool JobEvents::listening() const { return connection_ != nullptr; }  // never set here
JobEvents::~JobEvents() = default;
JobEvents::Heard JobEvents::wait(int) { return {}; }

#endif
