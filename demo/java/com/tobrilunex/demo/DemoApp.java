package com.tobrilunex.demo;

import java.awt.GraphicsEnvironment;
import java.nio.file.Path;
import java.nio.file.Paths;
import javax.swing.SwingUtilities;

/**
 * A small desktop program for showing the launcher at work: its window shows what the program was
 * started with, and a report beside the archive says the same for scripted checks.
 */
public final class DemoApp {
  /** The report's file name; it is written into the folder that holds the archive. */
  static final String REPORT_NAME = "demo-report.json";

  private DemoApp() {}

  public static void main(String[] args) {
    // Smooth text also where no desktop settings say so (a bare X server, for instance).
    System.setProperty("awt.useSystemAAFontSettings", "on");
    StartFacts facts = StartFacts.collect(args);
    if (GraphicsEnvironment.isHeadless()) {
      System.err.println("Tobrilunex demo: no display to show the window on.");
      System.exit(1);
    }
    Path archive = StartFacts.archiveLocation();
    Path folder = archive != null ? archive.getParent() : Paths.get("").toAbsolutePath();
    Path report = folder.resolve(REPORT_NAME);
    SwingUtilities.invokeLater(() -> DemoWindow.show(facts, report));
  }
}
