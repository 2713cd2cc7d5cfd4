// The operator's message to the crew: a banner over everything until the operator
// clears it or it is tapped away on this device.
(function (root) {
    "use strict";

    const Sel = root.QuelvoSelectors, D = root.QuelvoDom;

    D.registerView({
        name: "crewMessage",
        create() {
            const banner = D.make("div", "crew-message hidden");
            banner.id = "crew-message";
            banner.setAttribute("role", "alert");
            const text = D.make("div", "crew-message-text");
            banner.append(text, D.make("div", "crew-message-hint", "Tap to close"));
            document.body.append(banner);
            let dismissedId = "", shownId = "";
            banner.addEventListener("click", () => {
                dismissedId = shownId;
                D.setClass(banner, "hidden", true);
            });

            function update(state) {
                const m = Sel.crewMessageShown(state, dismissedId);
                shownId = m ? m.id : "";
                D.setClass(banner, "hidden", !m);
                D.setText(text, m ? m.text : "");
            }
            return { update };
        }
    });
})(this);
