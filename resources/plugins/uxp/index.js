// The panel's status line: the Trelmora app runs beside Photoshop and relays its actions.
document.getElementById('status').textContent = 'Run the Trelmora app to link Photoshop with your other design apps.';
