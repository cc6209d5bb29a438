// Resource identifiers of VTPULLWIRE.OCX, shared by the resource script and
// the code.
#pragma once

#define IDS_PULLWIRE 1
#define IDB_PULLWIRE 1
#define IDI_ABOUTDLL 1
#define IDD_ABOUTBOX_PULLWIRE 1

// Status texts, one per status code the control knows.
#define IDS_STATUS_RESOLVING_NAME 214
#define IDS_STATUS_NAME_RESOLVED 215
#define IDS_STATUS_CONNECTING_TO_SERVER 216
#define IDS_STATUS_CONNECTED_TO_SERVER 217
#define IDS_STATUS_SENDING_REQUEST 218
#define IDS_STATUS_REQUEST_SENT 219
#define IDS_STATUS_RECEIVING_RESPONSE 220
#define IDS_STATUS_RESPONSE_RECEIVED 221
#define IDS_STATUS_CLOSING_CONNECTION 222
#define IDS_STATUS_CONNECTION_CLOSED 223
#define IDS_STATUS_REQUEST_COMPLETE 224
#define IDS_STATUS_REDIRECT 225
#define IDS_STATUS_HANDLE_CREATED 226
#define IDS_STATUS_HANDLE_CLOSING 227
#define IDS_STATUS_INTERMEDIATE_RESPONSE 228
#define IDS_STATUS_STATE_CHANGE 229

// Prefix of every socket error text; the details are under their own
// numbers, 10000 to 12000.
#define IDS_SOCKET_ERROR_PREFIX 300
#define IDS_SOCKET_ERROR_FIRST 10000
#define IDS_SOCKET_ERROR_LAST 12000
// The transport's own numbers: a host that cannot be resolved; a body that
// ended before the length its header block announced (%1 bytes came of %2);
// a connection closed before any byte of a response; a URL of a scheme the
// transport does not speak; a URL holding a control byte.
#define SOCKET_ERROR_NO_SERVER 11900
#define SOCKET_ERROR_BODY_CUT 11901
#define SOCKET_ERROR_NO_RESPONSE 11902
#define SOCKET_ERROR_NOT_HTTP 11903
#define SOCKET_ERROR_BAD_URL 11904
// Added to the text of 11900 when the host names a port (%1).
#define IDS_SOCKET_PORT_NOTE 301
#define IDS_WININET_UNAVAILABLE 310
