#pragma once
// A flat icon button that opens one support article in the desktop's browser.

#include <QPushButton>
#include <QString>

class KBButton : public QPushButton
{
    Q_OBJECT

public:
    KBButton(quint32 article, QWidget* parent = nullptr);

    // The support site's article address; the article number follows it.
    static QString ArticleBaseAddress();
    static void SetArticleBaseAddress(const QString& address);

    QString ArticleAddress() const;
    quint32 GetArticle() const { return article; }

public slots:
    void openKB();

private:
    const quint32 article;
};
