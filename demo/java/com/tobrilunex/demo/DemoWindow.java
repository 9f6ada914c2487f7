package com.tobrilunex.demo;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Dimension;
import java.awt.Font;
import java.awt.GradientPaint;
import java.awt.Graphics;
import java.awt.Graphics2D;
import java.awt.GridBagConstraints;
import java.awt.GridBagLayout;
import java.awt.Insets;
import java.awt.Rectangle;
import java.awt.RenderingHints;
import java.awt.Toolkit;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.awt.geom.RoundRectangle2D;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.List;
import javax.swing.BorderFactory;
import javax.swing.JButton;
import javax.swing.JComponent;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JList;
import javax.swing.JPanel;
import javax.swing.JRootPane;
import javax.swing.JScrollPane;
import javax.swing.ListCellRenderer;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/** The demo's one window: the start facts, readable at a glance, in the product's colours. */
final class DemoWindow {
  static final String TITLE = "Tobrilunex \u2014 demo application";

  private static final Color VIOLET = new Color(0x6A, 0x3F, 0xD0);
  private static final Color BLUE = new Color(0x2F, 0x6F, 0xE0);
  private static final Color INK = new Color(0x1E, 0x23, 0x30);
  private static final Color MUTED = new Color(0x5A, 0x61, 0x72);
  private static final Color PAPER = Color.WHITE;
  private static final Color ROW = new Color(0xF1, 0xEE, 0xFB);
  private static final Font TEXT = new Font(Font.SANS_SERIF, Font.PLAIN, 14);
  private static final Font LABEL = new Font(Font.SANS_SERIF, Font.BOLD, 14);
  private static final Font MONO = new Font(Font.MONOSPACED, Font.PLAIN, 14);

  private DemoWindow() {}

  /** Shows the window; once it has been drawn, writes the report for scripted checks. */
  static void show(StartFacts facts, Path report) {
    JFrame frame = new JFrame(TITLE);
    frame.setDefaultCloseOperation(WindowConstants.EXIT_ON_CLOSE);

    JLabel reportLine = new JLabel("Report: " + report);
    reportLine.setFont(TEXT.deriveFont(12f));
    reportLine.setForeground(MUTED);

    JPanel content = new JPanel(new BorderLayout());
    content.setBackground(PAPER);
    content.add(new Header(), BorderLayout.NORTH);
    content.add(body(facts), BorderLayout.CENTER);
    content.add(footer(frame, reportLine), BorderLayout.SOUTH);
    frame.setContentPane(content);
    frame.setSize(new Dimension(760, 540));
    frame.setLocationRelativeTo(null);

    frame.addWindowListener(
        new WindowAdapter() {
          @Override
          public void windowOpened(WindowEvent event) {
            // Draw everything once before announcing the window, so that whoever waits for the
            // report and then takes a picture sees the finished window.
            SwingUtilities.invokeLater(
                () -> {
                  JRootPane root = frame.getRootPane();
                  root.paintImmediately(0, 0, root.getWidth(), root.getHeight());
                  Toolkit.getDefaultToolkit().sync();
                  Rectangle bounds = new Rectangle(frame.getLocationOnScreen(), frame.getSize());
                  try {
                    writeAtomically(report, facts.toJson(bounds, TITLE));
                  } catch (IOException | RuntimeException e) {
                    reportLine.setText("The report could not be written: " + e.getMessage());
                  }
                });
          }
        });
    frame.setVisible(true);
  }

  // A reader polling for the file sees either nothing or all of it.
  private static void writeAtomically(Path target, String text) throws IOException {
    Path partial = target.resolveSibling(target.getFileName() + ".partial");
    Files.write(partial, text.getBytes(StandardCharsets.UTF_8));
    Files.move(partial, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
  }

  private static JComponent body(StartFacts facts) {
    JPanel panel = new JPanel(new GridBagLayout());
    panel.setBackground(PAPER);
    panel.setBorder(BorderFactory.createEmptyBorder(18, 24, 8, 24));
    int row = 0;
    row = fact(panel, row, "Java version", facts.javaVersion + "  (" + facts.javaVm + ")");
    row =
        fact(
            panel,
            row,
            "Maximum heap",
            facts.maxHeapMiB + " MiB   (initial " + facts.initialHeapMiB + " MiB)");
    row = fact(panel, row, "Runtime options", String.join("  ", facts.jvmArguments));
    row = fact(panel, row, "File encoding", facts.fileEncoding);
    row = fact(panel, row, "Working directory", facts.workingDirectory);
    row = fact(panel, row, "Archive", facts.archive);

    JLabel heading = new JLabel("Arguments (" + facts.arguments.size() + ")");
    heading.setFont(LABEL);
    heading.setForeground(VIOLET);
    GridBagConstraints at = constraints(0, row++);
    at.gridwidth = 2;
    at.insets = new Insets(14, 0, 6, 0);
    panel.add(heading, at);

    JScrollPane list = new JScrollPane(argumentList(facts.arguments));
    list.setBorder(BorderFactory.createLineBorder(ROW.darker(), 1));
    at = constraints(0, row);
    at.gridwidth = 2;
    at.weightx = 1;
    at.weighty = 1;
    at.fill = GridBagConstraints.BOTH;
    panel.add(list, at);
    return panel;
  }

  private static int fact(JPanel panel, int row, String name, String value) {
    JLabel label = new JLabel(name);
    label.setFont(LABEL);
    label.setForeground(MUTED);
    GridBagConstraints at = constraints(0, row);
    at.insets = new Insets(3, 0, 3, 18);
    panel.add(label, at);

    JLabel text = new JLabel(value);
    text.setFont(TEXT);
    text.setForeground(INK);
    at = constraints(1, row);
    at.weightx = 1;
    at.insets = new Insets(3, 0, 3, 0);
    panel.add(text, at);
    return row + 1;
  }

  private static GridBagConstraints constraints(int x, int y) {
    GridBagConstraints at = new GridBagConstraints();
    at.gridx = x;
    at.gridy = y;
    at.anchor = GridBagConstraints.LINE_START;
    at.fill = GridBagConstraints.HORIZONTAL;
    return at;
  }

  /** One argument per line, numbered, on a tinted band that shows where each one begins and ends. */
  private static JList<String> argumentList(List<String> arguments) {
    JList<String> list = new JList<>(arguments.toArray(new String[0]));
    list.setBackground(PAPER);
    list.setFocusable(false);
    ListCellRenderer<String> renderer =
        (owner, value, index, selected, focused) -> {
          JPanel line = new JPanel(new BorderLayout());
          line.setBackground(index % 2 == 0 ? ROW : PAPER);
          line.setBorder(BorderFactory.createEmptyBorder(3, 8, 3, 8));
          JLabel number = new JLabel(String.format("%2d", index + 1));
          number.setFont(MONO);
          number.setForeground(MUTED);
          number.setPreferredSize(new Dimension(34, number.getPreferredSize().height));
          JLabel text = new JLabel(value.isEmpty() ? "(empty argument)" : "\u201c" + value + "\u201d");
          text.setFont(value.isEmpty() ? TEXT.deriveFont(Font.ITALIC) : MONO);
          text.setForeground(value.isEmpty() ? MUTED : INK);
          line.add(number, BorderLayout.WEST);
          line.add(text, BorderLayout.CENTER);
          return line;
        };
    list.setCellRenderer(renderer);
    return list;
  }

  private static JComponent footer(JFrame frame, JLabel reportLine) {
    JPanel panel = new JPanel(new BorderLayout(12, 0));
    panel.setBackground(PAPER);
    panel.setBorder(BorderFactory.createEmptyBorder(8, 24, 16, 24));
    JButton close = new JButton("Close");
    close.setFont(LABEL);
    close.setFocusPainted(false);
    close.addActionListener(event -> frame.dispatchEvent(new WindowEvent(frame, WindowEvent.WINDOW_CLOSING)));
    panel.add(reportLine, BorderLayout.CENTER);
    panel.add(close, BorderLayout.EAST);
    return panel;
  }

  /** The product band: its mark and name, white on the violet-to-blue shading of its icon. */
  private static final class Header extends JComponent {
    private static final long serialVersionUID = 1L;

    Header() {
      setPreferredSize(new Dimension(760, 96));
    }

    @Override
    protected void paintComponent(Graphics graphics) {
      Graphics2D g = (Graphics2D) graphics.create();
      g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
      g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
      g.setPaint(new GradientPaint(0, 0, VIOLET, getWidth(), getHeight(), BLUE));
      g.fillRect(0, 0, getWidth(), getHeight());

      // The mark: a white rounded square holding the initial.
      g.setColor(PAPER);
      g.fill(new RoundRectangle2D.Float(24, 20, 56, 56, 16, 16));
      g.setColor(VIOLET);
      g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, 34));
      int width = g.getFontMetrics().stringWidth("T");
      g.drawString("T", 24 + (56 - width) / 2, 61);

      g.setColor(PAPER);
      g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, 28));
      g.drawString("Tobrilunex", 100, 50);
      g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, 14));
      g.drawString("Demo application \u2014 started through Tobrilunex.exe", 101, 74);
      g.dispose();
    }
  }
}
