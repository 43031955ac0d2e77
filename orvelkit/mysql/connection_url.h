// The MySQL connection URL that base and tabloom connect with: built from credentials, proved to
// read back through SQLAlchemy's make_url as exactly those credentials, and read apart again.
// Every function here throws PyErrorSet; none keeps a Python value after it returns.
#pragma once

#include "frame/module_state.h"
#include "frame/ops.h"

namespace orvelkit::mysql {

using frame::Ref;

// What the URL work holds for the life of the process, one per module that connects: the two
// library functions it calls, taken once when the module's statement importing them runs, and its
// own texts. The refusals quote no value, since the values include the password.
class ConnectionUrls {
public:
    // Imports urllib.parse.quote and sqlalchemy.engine.make_url under the module's import rules
    // and makes the texts; refusals are raised as `refusal` (an exception class, kept). A second
    // call does nothing.
    void load(const frame::ModuleState& st, PyObject* refusal);

    // "mysql+pymysql://user:password@host/database", the user name and password percent-encoded
    // with nothing safe, so that "@", "/", ":" or "%" in them stay part of the credential and can
    // never move the connection to another host or database. All four must be str. Refuses a
    // password the MySQL driver cannot send, then a URL that make_url would read as anything but
    // these four or that carries query options (host first, then database, then credentials).
    Ref build(PyObject* user, PyObject* password, PyObject* host, PyObject* database) const;

    // The user name, the host (with its port, as build takes it) and the database of `url` as
    // make_url reads them, None read as "". Refuses with `unreadable` a URL it cannot read.
    struct Parts {
        Ref user;
        Ref host;
        Ref database;
    };
    Parts read(PyObject* url, PyObject* unreadable) const;

private:
    enum Text : std::size_t {
        empty,
        colon,
        at_sign,
        slash,
        bracket_open,
        bracket_close,
        scheme,
        // keyword and attribute names of quote and of a parsed URL
        safe,
        username,
        password,
        host,
        port,
        database,
        query,
        // refusals
        host_misread,
        database_misread,
        credentials_misread,
        password_unsendable,
        count
    };
    PyObject* s(Text t) const { return texts_[t]; }
    [[noreturn]] void refuse(PyObject* message) const;
    Ref encoded(PyObject* text) const;
    Ref parse_or_empty(PyObject* url) const;
    Ref text_or_empty(PyObject* parsed, Text field) const;
    Ref host_text_of(PyObject* parsed) const;
    void refuse_misread(PyObject* url, PyObject* user, PyObject* password, PyObject* host,
                        PyObject* database) const;

    PyObject* quote_ = nullptr;     // urllib.parse.quote
    PyObject* make_url_ = nullptr;  // sqlalchemy.engine.make_url
    PyObject* refusal_ = nullptr;   // the exception class refusals are raised with
    PyObject* kw_safe_ = nullptr;   // ("safe",)
    PyObject* texts_[count] = {};
};

}  // namespace orvelkit::mysql
