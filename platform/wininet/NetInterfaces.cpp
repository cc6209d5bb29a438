/*
 * Walks the getifaddrs list until one entry is up, running and not loopback; a failed call counts
 * as no such interface.
 */
#include <ifaddrs.h>
#include <net/if.h>

#include "wininet/ConnectedState.h"

namespace vt::wininet {

bool NonLoopbackInterfaceUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool up = false;
    for (ifaddrs* a = list; a && !up; a = a->ifa_next) {
        if ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK))
            up = true;
    }
    freeifaddrs(list);
    return up;
}

}  // namespace vt::wininet
