/* queryendsession TITLE

   Finds the top-level window titled TITLE and asks every top-level window of
   its process WM_QUERYENDSESSION, as Windows does before a shut-down. Then,
   as Windows does when the session goes on after all, it tells the windows
   so (WM_ENDSESSION with FALSE): a window that said yes must not wait for
   an end that never comes. It prints

     window <answer>     the titled window's answer (1 yes, 0 wait)
     process <answer>    0 when any of the process's windows said wait
     windows <count>     how many top-level windows the process has
     reason <text>       the reason the titled window registered, or
     reason? <error>     why none could be read

   and exits 0, or 2 when no such window answers. */
#include <stdio.h>
#include <windows.h>

typedef BOOL(WINAPI* TReasonQuery)(HWND, LPWSTR, DWORD*);

static DWORD process_id;
static HWND windows[64];
static int window_count;

static BOOL CALLBACK collect(HWND window, LPARAM unused) {
    DWORD owner = 0;
    (void)unused;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process_id && window_count < (int)(sizeof windows / sizeof windows[0]))
        windows[window_count++] = window;
    return TRUE;
}

/* The answer, or -1 when the window did not answer within 10 s. */
static int ask(HWND window, UINT message, WPARAM wparam) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, message, wparam, 0, SMTO_ABORTIFHUNG, 10000, &answer))
        return -1;
    return answer ? 1 : 0;
}

static void print_reason(HWND window) {
    TReasonQuery query = (TReasonQuery)(void*)GetProcAddress(GetModuleHandleW(L"user32.dll"),
                                                             "ShutdownBlockReasonQuery");
    WCHAR reason[512];
    DWORD size = sizeof reason / sizeof reason[0];
    char text[1024];
    if (!query) {
        printf("reason? %lu\n", (unsigned long)ERROR_PROC_NOT_FOUND);
        return;
    }
    if (!query(window, reason, &size)) {
        printf("reason? %lu\n", (unsigned long)GetLastError());
        return;
    }
    if (!WideCharToMultiByte(CP_UTF8, 0, reason, -1, text, sizeof text, NULL, NULL))
        text[0] = '\0';
    printf("reason %s\n", text);
}

int main(int argc, char** argv) {
    WCHAR title[512];
    HWND window;
    int own, any = 1, i;
    if (argc != 2 || !MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, title, 512)) {
        fprintf(stderr, "usage: queryendsession TITLE\n");
        return 2;
    }
    window = FindWindowW(NULL, title);
    if (!window) {
        fprintf(stderr, "queryendsession: no window titled %s\n", argv[1]);
        return 2;
    }
    GetWindowThreadProcessId(window, &process_id);
    EnumWindows(collect, 0);
    own = ask(window, WM_QUERYENDSESSION, 0);
    if (own < 0) {
        fprintf(stderr, "queryendsession: the window did not answer\n");
        return 2;
    }
    for (i = 0; i < window_count; ++i)
        if (windows[i] != window && ask(windows[i], WM_QUERYENDSESSION, 0) == 0)
            any = 0;
    if (!own)
        any = 0;
    printf("window %d\nprocess %d\nwindows %d\n", own, any, window_count);
    print_reason(window);
    for (i = 0; i < window_count; ++i)
        ask(windows[i], WM_ENDSESSION, FALSE);
    fflush(stdout);
    return 0;
}
