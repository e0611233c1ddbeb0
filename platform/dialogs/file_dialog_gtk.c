/* quillmark-file-dialog: the program's file-save and folder dialogs, the toolkit's own file
 * chooser with the toolkit's own translated button that names the action ("Save", "Select").
 * It takes the file-selection arguments the dialog layer builds:
 *   --file-selection [--save [--confirm-overwrite] | --directory] --title=T [--filename=F]
 *   [--file-filter='NAME | *.a *.b']... [--window-icon=PNG] [--attach=XID]
 * A choice is printed as one line and exits 0; cancelling or closing exits 1; a dialog that
 * cannot be shown (no display, bad arguments) exits 2 with the reason on standard error. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
/* In a sanitizer build, what the toolkit's libraries set up once for the process and never give
 * back (GIO's types, VFS and settings backend, GLib blocks of the toolkit's recent-files list,
 * fontconfig's configuration) is not counted as lost here. The stacks end in the library's first
 * frame (the system's libraries keep no frame pointers), so the library is all that can be
 * named; GIO and GLib are named only in this program, whose own few blocks are freed above. */
const char* __lsan_default_suppressions(void);
const char* __lsan_default_suppressions(void) {
    return "leak:libgio-2.0.so.0\nleak:libglib-2.0.so.0\nleak:libfontconfig.so.1\n";
}
#endif

static const char* value_of(const char* arg, const char* name) {
    size_t n = strlen(name);
    return strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : NULL;
}

/* "PNG Image | *.png *.PNG": the name before the bar, the blank-separated patterns after it. */
static GtkFileFilter* filter_of(const char* text) {
    GtkFileFilter* filter = gtk_file_filter_new();
    const char* bar = strchr(text, '|');
    gchar* name = g_strstrip(g_strndup(text, bar ? (gsize)(bar - text) : strlen(text)));
    gtk_file_filter_set_name(filter, name);
    g_free(name);
    gchar** patterns = g_strsplit(bar ? bar + 1 : text, " ", -1);
    for (gchar** p = patterns; *p; ++p)
        if (**p) gtk_file_filter_add_pattern(filter, *p);
    g_strfreev(patterns);
    return filter;
}

/* Keeps the dialog above the window with this X id once the dialog has its own window. */
static void attach_to(GtkWidget* dialog, gpointer data) {
    GdkDisplay* display = gtk_widget_get_display(dialog);
    if (!GDK_IS_X11_DISPLAY(display)) return;
    GdkWindow* owner = gdk_x11_window_foreign_new_for_display(display, (Window)GPOINTER_TO_SIZE(data));
    if (owner) gdk_window_set_transient_for(gtk_widget_get_window(dialog), owner);
}

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "quillmark-file-dialog: cannot open the display\n");
        return 2;
    }
    gboolean save = FALSE, directory = FALSE, confirm = FALSE;
    const char *title = "", *filename = NULL, *icon = NULL;
    gulong attach = 0;
    GSList* filters = NULL;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v;
        if (strcmp(a, "--file-selection") == 0) continue;
        if (strcmp(a, "--save") == 0) save = TRUE;
        else if (strcmp(a, "--directory") == 0) directory = TRUE;
        else if (strcmp(a, "--confirm-overwrite") == 0) confirm = TRUE;
        else if ((v = value_of(a, "--title"))) title = v;
        else if ((v = value_of(a, "--filename"))) filename = v;
        else if ((v = value_of(a, "--window-icon"))) icon = v;
        else if ((v = value_of(a, "--file-filter"))) filters = g_slist_append(filters, filter_of(v));
        else if ((v = value_of(a, "--attach"))) attach = strtoul(v, NULL, 0);
        else {
            fprintf(stderr, "quillmark-file-dialog: unknown argument %s\n", a);
            return 2;
        }
    }
    if (save && directory) {
        fprintf(stderr, "quillmark-file-dialog: --save and --directory exclude each other\n");
        return 2;
    }

    /* The labels come from the toolkit's catalogue, in the desktop's language like the rest of
     * the chooser. */
    const GtkFileChooserAction action =
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = g_dgettext("gtk30", directory ? "_Select" : save ? "_Save" : "_Open");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, NULL, action, g_dgettext("gtk30", "_Cancel"),
                                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, NULL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, confirm);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (GSList* f = filters; f; f = f->next) gtk_file_chooser_add_filter(chooser, GTK_FILE_FILTER(f->data));
    g_slist_free(filters);
    if (icon && *icon) gtk_window_set_icon_from_file(GTK_WINDOW(dialog), icon, NULL);
    if (attach) g_signal_connect(dialog, "realize", G_CALLBACK(attach_to), GSIZE_TO_POINTER(attach));

    /* A name ending in "/" is the folder to start in; otherwise its folder is the start and, when
     * saving, its last part the proposed name. */
    if (filename && *filename) {
        const size_t n = strlen(filename);
        if (filename[n - 1] == '/') {
            gtk_file_chooser_set_current_folder(chooser, filename);
        } else if (save) {
            gchar* dir = g_path_get_dirname(filename);
            gchar* base = g_path_get_basename(filename);
            if (g_path_is_absolute(filename)) gtk_file_chooser_set_current_folder(chooser, dir);
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(chooser, filename);
        }
    }

    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    int status = 1;
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* chosen = gtk_file_chooser_get_filename(chooser);
        if (chosen) {
            printf("%s\n", chosen);
            g_free(chosen);
            status = 0;
        } else {
            fprintf(stderr, "quillmark-file-dialog: the choice is not a local file\n");
            status = 2;
        }
    }
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return status;
}
