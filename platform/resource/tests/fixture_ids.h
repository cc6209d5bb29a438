// Identifiers of the test fixture's resources, read by fixture.rc through
// #include and by the tests.
#ifndef FIXTURE_IDS_H
#define FIXTURE_IDS_H

#define IDS_HELLO 101
#define IDS_LAST_OF_FIRST_BLOCK 15
#define IDS_FIRST_OF_SECOND_BLOCK (IDS_LAST_OF_FIRST_BLOCK + 1)
#define IDD_ABOUT 1
#define IDC_NOTICE 1001

#endif
