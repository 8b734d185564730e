#include "ModifyDNWindowController.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "LocalizedString.h"

ModifyDNViewController::ModifyDNViewController() {
    auto* layout = new QVBoxLayout(this);
    m_field = new QLineEdit(this);
    layout->addWidget(m_field);
}

void ModifyDNViewController::setUser(const MtgUIUserPtr& user) {
    m_user = user;
    m_field->setText(user ? user->displayName : QString());
}

ModifyDNWindowController::ModifyDNWindowController() {
    m_window = new QWidget(nullptr, Qt::Tool);
    m_window->setObjectName("modifyDNWindow");
    m_window->setLayout(new QVBoxLayout);
    m_window->resize(320, 90);
}

ModifyDNWindowController::~ModifyDNWindowController() {
    delete m_window.data();
}

void ModifyDNWindowController::setContentViewController(ModifyDNViewController* content) {
    if (m_content) delete m_content.data();
    m_content = content;
    if (content) m_window->layout()->addWidget(content);
}

void ModifyDNWindowController::showWindow() {
    m_window->show();
}

void ModifyDNWindowController::close() {
    if (m_window) m_window->close();
}
