// Shows the panel; the panel itself talks to the Trelmora app.
figma.showUI(__html__, { width: 240, height: 120 });
