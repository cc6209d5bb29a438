/*
 * Tests for a working connection by trying servers in turn: each URL is split, its host resolved,
 * and a minimal request sent to port 80. The first server that returns data ends the search, and a
 * failure at one server only moves on to the next.
 */
#include "ConnectionProbe.h"

#include <afxsock.h>

#include "SocketUrl.h"

const LPCSTR g_probeUrls[5] = {
    "http://www.vantorel.example/", "http://www.debian.org/", "http://www.kernel.org/",
    "http://www.wikipedia.org/",    "http://www.w3.org/",
};

namespace {

// Asks one server for its root page; TRUE when at least one byte came back.
// A fresh blocking socket per attempt, so a failed or closed connection is
// never reused.
BOOL ProbeOne(LPCSTR pszAddress, LPCSTR pszPath) {
    CSocket socket;
    if (!socket.Create(0, SOCK_STREAM, 63, NULL))
        return FALSE;
    UINT nRead = 0;
    try {
        CSocketFile file(&socket, TRUE);
        // Declared after the socket, the file and archives are destroyed before it on each way
        // out.
        CArchive arLoad(&file, CArchive::load, 4096);
        CArchive arStore(&file, CArchive::store, 4096);
        if (!socket.Connect(pszAddress, 80))
            return FALSE;
        CString strRequest;
        // Under HTTP/1.0 the server closes after answering, which ends the read even when fewer
        // than 128 bytes come.
        strRequest.Format("GET %s HTTP/1.0\r\n\r\n", static_cast<LPCSTR>(pszPath));
        arStore.Write(static_cast<LPCSTR>(strRequest), static_cast<UINT>(strRequest.GetLength()));
        // The archive buffers its output; unless flushed, the request would stay here while the
        // read waits for an answer.
        arStore.Flush();
        BYTE buffer[128];
        nRead = arLoad.Read(buffer, sizeof buffer);
        arStore.Abort();
        arLoad.Abort();
    } catch (CException* e) {
        e->Delete();
        nRead = 0;
    }
    socket.Close();
    return nRead > 0;
}

}  // namespace

BOOL ProbeConnection(const LPCSTR* ppszUrls, int nUrls) {
    AfxSocketInit();
    for (int i = 0; i < nUrls; ++i) {
        CString strHost;
        CString strPath;
        SplitUrl(ppszUrls[i], NULL, &strHost, &strPath);
        CString strAddress = ResolveHostAddress(strHost);
        if (strAddress.IsEmpty())
            continue;
        if (ProbeOne(strAddress, strPath))
            return TRUE;
    }
    return FALSE;
}
